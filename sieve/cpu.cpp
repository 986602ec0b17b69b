// GCC's __builtin_cpu_supports reads CPUID (and the operating system's support
// for the wide registers) once per process.
#include "cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simd.h"

namespace quarvel {

bool cpu_has(kernel_path path)
{
    if (path == kernel_path::baseline)
        return true;
#ifdef QUARVEL_X86
    // Every feature the kernels of a path are compiled for (simd.h): a
    // virtual machine may offer AVX2 without FMA, and an FMA instruction
    // there would kill the program.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("fma");
    if (path == kernel_path::avx2)
        return avx2;
    return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512cd");
#else
    return false;
#endif
}

bool cpu_has_ifma()
{
#ifdef QUARVEL_X86
    return cpu_has(kernel_path::avx512) && __builtin_cpu_supports("avx512ifma");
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
