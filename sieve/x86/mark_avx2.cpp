// The medium and large primes' marking loops (mark.h) compiled for AVX2 and
// BMI2: the loops are scalar, but BMI2's shifts by a register take one
// instruction where the baseline's take three.
#include "simd.h"

#ifdef QUARVEL_X86
#include "mark.h"
#include "x86/kernels.h"

namespace quarvel {

QUARVEL_AVX2 void mark_pairs_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off,
                                  uint32_t np)
{
    mark_pairs_body(w, len, p, off, np);
}

QUARVEL_AVX2 void mark_primes_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off,
                                   uint32_t np, uint32_t step, uint32_t)
{
    mark_primes_body(w, len, p, off, np, step);
}

QUARVEL_AVX2 void mark_large_avx2(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x,
                                  uint32_t np, uint32_t)
{
    mark_large_body(w, len, p, x, np);
}

}  // namespace quarvel
#endif
