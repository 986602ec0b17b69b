// The processor's features, as the C library found them when it started
// the program (glibc's <sys/platform/x86.h>: CPUID and the operating
// system's support for the wide registers, read once by the dynamic loader),
// else through GCC's __builtin_cpu_supports. The latter costs every start
// its own round of CPUID instructions, each of which a virtual machine
// traps: some tens of microseconds here.
#include "cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simd.h"

#if defined(QUARVEL_X86) && defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define QUARVEL_GLIBC_FEATURES 1
#endif
#endif

namespace quarvel {

namespace {

#if defined(QUARVEL_GLIBC_FEATURES)
#define QUARVEL_HAS(glibc_name, gcc_name) CPU_FEATURE_ACTIVE(glibc_name)
#elif defined(QUARVEL_X86)
#define QUARVEL_HAS(glibc_name, gcc_name) __builtin_cpu_supports(gcc_name)
#endif

#ifdef QUARVEL_X86
bool has_avx2()
{
#ifndef QUARVEL_GLIBC_FEATURES
    __builtin_cpu_init();
#endif
    return QUARVEL_HAS(AVX2, "avx2") && QUARVEL_HAS(BMI2, "bmi2") &&
           QUARVEL_HAS(POPCNT, "popcnt") && QUARVEL_HAS(FMA, "fma");
}

bool has_avx512()
{
    return has_avx2() && QUARVEL_HAS(AVX512F, "avx512f") && QUARVEL_HAS(AVX512BW, "avx512bw") &&
           QUARVEL_HAS(AVX512DQ, "avx512dq") && QUARVEL_HAS(AVX512VL, "avx512vl") &&
           QUARVEL_HAS(AVX512CD, "avx512cd");
}
#endif

}  // namespace

bool cpu_has(kernel_path path)
{
    if (path == kernel_path::baseline)
        return true;
#ifdef QUARVEL_X86
    // Every feature the kernels of a path are compiled for (simd.h): a
    // virtual machine may offer AVX2 without FMA, and an FMA instruction
    // there would kill the program.
    return path == kernel_path::avx2 ? has_avx2() : has_avx512();
#else
    return false;
#endif
}

bool cpu_has_ifma()
{
#ifdef QUARVEL_X86
    return has_avx512() && QUARVEL_HAS(AVX512_IFMA, "avx512ifma");
#else
    return false;
#endif
}

const char* path_name(kernel_path path)
{
    switch (path) {
    case kernel_path::avx2: return "avx2";
    case kernel_path::avx512: return "avx512";
    default: return "baseline";
    }
}

namespace {

kernel_path detect_path()
{
    kernel_path best = kernel_path::baseline;
    for (kernel_path path : all_paths)
        if (cpu_has(path))
            best = path;
    const char* force = std::getenv("QUARVEL_CPU");
    if (!force || !*force)
        return best;
    for (kernel_path path : all_paths)
        if (std::strcmp(force, path_name(path)) == 0) {
            if (cpu_has(path))
                return path;
            // Asking for more than the processor has must not kill the
            // program: it runs the best path it can, and says so.
            std::fprintf(stderr, "quarvel: QUARVEL_CPU=%s: this processor lacks it; using %s\n",
                         force, path_name(best));
            return best;
        }
    std::fprintf(stderr,
                 "quarvel: QUARVEL_CPU=%s is not a kernel set (expected baseline, avx2 or avx512); "
                 "using %s\n",
                 force, path_name(best));
    return best;
}

}  // namespace

kernel_path cpu_path()
{
    static const kernel_path path = detect_path();
    return path;
}

}  // namespace quarvel
