// The processor's features, read once: the hot loops have a baseline version
// and one for AVX2, and each stage picks its version from here at run time, so
// that one binary runs fast on a new processor and correctly on an old one.
#pragma once

// The vector loops are written for x86-64 with AVX2; elsewhere (64-bit ARM)
// only the baseline loops exist, and cpu_avx2() is false.
#if defined(__x86_64__)
#define QUARVEL_X86 1
#include <immintrin.h>
// A function compiled for AVX2, BMI2 and POPCNT whatever the build's target.
#define AVX2_FN __attribute__((target("avx2,bmi2,popcnt,fma")))
#endif

// True when the AVX2 versions may run (AVX2, BMI2, POPCNT and FMA present,
// and not turned off by QUARVEL_CPU=baseline in the environment, which tests
// use to run the baseline loops on any machine).
bool cpu_avx2();
