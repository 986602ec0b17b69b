// The engine's few compiler macros, spelled once: how a hot body is forced
// inline into each version of its loop, and how a function is compiled for
// an instruction set beyond the build's own target (the x86 kernels in x86/,
// chosen at run time by dispatch.h, so that no file needs -march=native).
#pragma once

#define QUARVEL_FORCE __attribute__((always_inline)) inline

#if defined(__x86_64__)
#define QUARVEL_X86 1
#include <immintrin.h>
// AVX2 with the BMI2, POPCNT and FMA that every AVX2 kernel may use.
#define QUARVEL_AVX2 __attribute__((target("avx2,bmi2,popcnt,fma")))
// AVX-512 with the byte, doubleword, vector-length and conflict-detection
// (lzcnt) parts that every processor with AVX-512 since Skylake-X has.
#define QUARVEL_AVX512                                                                             \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512cd,avx2,bmi2,popcnt,fma")))
// And with IFMA's 52-bit multiply-adds (Ice Lake, Zen 4 and later).
#define QUARVEL_AVX512_IFMA                                                                        \
    __attribute__((                                                                                \
        target("avx512ifma,avx512f,avx512bw,avx512dq,avx512vl,avx512cd,avx2,bmi2,popcnt,fma")))
#endif
