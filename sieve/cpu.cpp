// GCC's __builtin_cpu_supports reads CPUID (and the operating system's support
// for the wide registers) once per process.
#include "cpu.h"

#include <cstdlib>
#include <cstring>

static bool detect_avx2()
{
    const char* force = std::getenv("QUARVEL_CPU");
    if (force && std::strcmp(force, "baseline") == 0)
        return false;
#ifdef QUARVEL_X86
    // Every feature the AVX2 versions are compiled for (AVX2_FN): a virtual
    // machine may offer AVX2 without FMA, and an FMA instruction there would
    // kill the program.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool cpu_avx2()
{
    static const bool on = detect_avx2();
    return on;
}
