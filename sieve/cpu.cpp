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
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool cpu_avx2()
{
    static const bool on = detect_avx2();
    return on;
}
