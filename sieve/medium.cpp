// The medium primes' marking: the loops themselves are in mark.h, inlined
// here for any processor and in x86/mark_avx2.cpp for one with BMI2.
#include "medium.h"

#include "dispatch.h"
#include "mark.h"

namespace quarvel {

namespace {

// Marks medium primes' hits one segment at a time: live_thirds gives the starting offsets, which
// mark_pairs or mark_primes then advance in place, so segments must be passed in order.
void pairs_baseline(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
    mark_pairs_body(w, len, p, off, np);
}

// The unnamed last argument is dead3: ignoring it only sets again bits that are set already.
void primes_baseline(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                     uint32_t step, uint32_t)
{
    mark_primes_body(w, len, p, off, np, step);
}

}  // namespace

void live_thirds(const uint32_t* p, const uint32_t* x, uint32_t np, const uint32_t* dead,
                 uint32_t ndead, uint32_t* off)
{
    for (uint32_t j = 0; j < np; ++j) {
        const uint32_t r = x[j] % 3, s = p[j] % 3;
        for (uint32_t t = 0; t < 3; ++t) {
            // With x = 5, p = 7 and class 0 dead, t = 0, 1, 2 give classes 2, 0, 1, so offsets 5
            // and 19 are kept.
            const uint32_t cls = (r + t * s) % 3;
            // dead[0] is read unconditionally, so ndead must be at least 1.
            if (cls != dead[0] && (ndead < 2 || cls != dead[1]))
                *off++ = x[j] + t * p[j];
        }
    }
}

void mark_pairs(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
    // Chosen once, on the first call.
    static const auto run = pick_kernel(pairs_baseline, QUARVEL_AVX2_KERNEL(mark_pairs_avx2),
                                        QUARVEL_AVX512_KERNEL(mark_pairs_avx512));
    run(w, len, p, off, np);
}

void mark_primes(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                 uint32_t step, uint32_t dead3)
{
    static const auto run = pick_kernel(primes_baseline, QUARVEL_AVX2_KERNEL(mark_primes_avx2),
                                        QUARVEL_AVX512_KERNEL(mark_primes_avx512));
    run(w, len, p, off, np, step, dead3);
}

}  // namespace quarvel
