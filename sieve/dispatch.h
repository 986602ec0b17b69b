// One way to choose a kernel: each public entry point of a stage holds a
// pointer to its version for the process's path (cpu.h), picked on its first
// call, so that the loops inside run without a processor check. A version
// for another instruction set is a function of the same type, declared in
// x86/kernels.h and passed here; where it is not built (another
// architecture), its name stands for nothing.
#pragma once
#include "cpu.h"
#include "simd.h"

namespace quarvel {

template <class F>
struct kernel_type {
    using type = F;
};

// The version for the path, or for the best path below it that has one.
template <class F>
F* pick_kernel(F* baseline, typename kernel_type<F>::type* avx2,
               typename kernel_type<F>::type* avx512 = nullptr)
{
    const kernel_path path = cpu_path();
    if (avx512 && path == kernel_path::avx512)
        return avx512;
    if (avx2 && path != kernel_path::baseline)
        return avx2;
    return baseline;
}

}  // namespace quarvel

#ifdef QUARVEL_X86
#include "x86/kernels.h"
#define QUARVEL_AVX2_KERNEL(fn) fn
#define QUARVEL_AVX512_KERNEL(fn) fn
#else
#define QUARVEL_AVX2_KERNEL(fn) nullptr
#define QUARVEL_AVX512_KERNEL(fn) nullptr
#endif
