// One way to choose a kernel: each public entry point of a stage holds a
// pointer to its version for the process's path (cpu.h), picked on its first
// call, so that the loops inside run without a processor check. A version
// for another instruction set is a function of the same type, declared in
// x86/kernels.h and passed here; where it is not built (another
// architecture), its name stands for nothing.
#pragma once
#include "cpu.h"
#include "simd.h"

template <class F>
struct kernel_type {
    using type = F;
};

template <class F>
F* pick_kernel(F* baseline, typename kernel_type<F>::type* avx2)
{
    if (avx2 && cpu_path() == kernel_path::avx2)
        return avx2;
    return baseline;
}

#ifdef QUARVEL_X86
#include "x86/kernels.h"
#define QUARVEL_AVX2_KERNEL(fn) fn
#else
#define QUARVEL_AVX2_KERNEL(fn) nullptr
#endif
