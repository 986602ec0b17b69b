// The plain steps of the sparse stage, shared by its baseline version
// (sparse.cpp) and the vector ones (x86/), which leave the entries they do
// not take in whole registers to these loops.
#pragma once
#include <algorithm>
#include <cstdint>

#include "classes.h"
#include "hits.h"
#include "sparse.h"

namespace quarvel {

// Every index of the block that the class i reaches: i, i+p, ... below ncand
// (one when p >= ncand); with_prime keeps p with each (p below 2^32).
template <bool with_prime = false>
inline void hit_run(hit_set& out, uint32_t e, uint64_t i, uint64_t p, uint32_t ncand)
{
    for (; i < ncand; i += p)
        keep_hit<with_prime>(out, e, uint32_t(i), uint32_t(p));
}

// The plain loop, one class at a time, for either width.
inline uint32_t step_one(uint32_t x, uint32_t m, uint32_t kq)
{
    return next_class(x, m, kq);
}
inline uint64_t step_one(uint64_t x, uint64_t m, uint64_t kq)
{
    return next_class64(x, m, kq);
}

// With with_prime (32-bit entries only), each hit keeps its prime.
template <class U, bool with_prime = false>
inline void steps_base(const U* p, U* x, const U* kq, uint32_t np, uint32_t nexp, uint32_t ncand,
                       hit_set& out)
{
    static_assert(!with_prime || sizeof(U) == 4, "primes are kept below 2^31");
    for (uint32_t j = 0; j < np; ++j) {
        U m = p[j], c = x[j], q = kq[j];
        for (uint32_t e = 0; e < nexp; ++e) {
            if (c < ncand)
                hit_run<with_prime>(out, e, c, m, ncand);
            c = step_one(c, m, q);
        }
        x[j] = c;
    }
}

// Windows of exponents (see x86/sparse_avx2.cpp) for primes from p on, or 0
// where they do not pay (there the test passes for too many k residues): at
// most 16, so that m * p_lo fits in 32 bits.
inline uint32_t window_for(uint64_t p, uint64_t kmax)
{
    if (!sparse_windows)
        return 0;
    uint32_t w = 0;
    // kmax * 2^s < p, asked without the product, which a k past 2^43 would
    // carry beyond 64 bits.
    while (w < 16 && kmax <= ((p - 1) >> (w + 4)))
        ++w;
    return w >= 3 ? w : 0;
}

// The same for the kernels that test each window's residues exactly (the
// AVX-512 ones): a window of w exponents needs only kmax * 2^(w-1) < p, for
// then a hit's k * 2^j (j < w) is the residue itself, below p. Their cost
// per window does not grow with w, so a window as long as that allows; at
// least 3, or an index step costs less.
inline uint32_t exact_window_for(uint64_t p, uint64_t kmax)
{
    if (!sparse_windows)
        return 0;
    uint32_t w = 0;
    while (w < 16 && kmax <= ((p - 1) >> w))
        ++w;
    return w >= 3 ? w : 0;
}

// The entries, from the first, that the vector loops step index by index:
// those before the first block of 32 primes that windows take (the primes
// increase); exact for the kernels of exact_window_for.
inline uint32_t index_part(const uint32_t* p, uint32_t np, uint64_t kc, uint32_t ncand,
                           bool exact = false)
{
    const uint64_t kmax = kc + 2 * uint64_t(ncand - 1);
    uint32_t a = 0;
    while (a < np && !(exact ? exact_window_for(p[a], kmax) : window_for(p[a], kmax)))
        a = std::min(np, a + 32);
    return a;
}

}  // namespace quarvel
