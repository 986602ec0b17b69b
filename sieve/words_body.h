// The bodies of the loops of words.h, shared by their baseline and vector
// versions: each is inlined into every version, so that a call through the
// dispatch costs once per run of words rather than once per word.
#pragma once
#include <cstdint>

#include "classes.h"
#include "job.h"
#include "presieve.h"
#include "simd.h"
#include "words.h"

namespace quarvel {

// The 64 bits of row from bit at on; the row is readable one word past its
// last bit.
inline uint64_t row_bits(const uint64_t* row, uint64_t at)
{
    uint64_t q = at >> 6;
    uint32_t r = uint32_t(at & 63);
    return r ? (row[q] >> r) | (row[q + 1] << (64 - r)) : row[q];
}

// Eliminates, in the words w that hold the job's indices first..first+len-1
// of exponent e, every k outside the job's starting set.
inline void drop_outside(const sieve_job& job, uint32_t e, uint32_t first, uint32_t len,
                         uint64_t* w)
{
    const uint64_t* row = job.live + e * job.live_stride;
    const uint64_t at = job.live_bit + first;
    const uint32_t nw = (len + 63) / 64;
    for (uint32_t i = 0; i < nw; ++i)
        w[i] |= ~row_bits(row, at + 64 * uint64_t(i));
}

QUARVEL_FORCE void step_body(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
{
    for (uint32_t j = 0; j < n; ++j)
        x[j] = next_class(x[j], m[j], kq[j]);
}

// Survivors among the first len bits of w, after the segment has been sieved.
QUARVEL_FORCE uint32_t count_words(uint64_t* w, uint32_t len)
{
    uint32_t nw = (len + 63) / 64;
    if (len & 63)
        w[nw - 1] |= ~uint64_t(0) << (len & 63);
    uint32_t marked = 0;
    for (uint32_t i = 0; i < nw; ++i)
        marked += uint32_t(__builtin_popcountll(w[i]));
    return nw * 64 - marked;
}

// For a region of one word: the bits the medium entries eliminate, with their
// classes stepped to the next exponent in the same pass. Every medium prime
// is at least 64, so it hits at most the bit of its class, and only when the
// class is below 64.
QUARVEL_FORCE uint64_t bits_base(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n,
                                 uint32_t j, uint64_t acc)
{
    for (; j < n; ++j) {
        acc |= x[j] < 64 ? uint64_t(1) << x[j] : 0;
        x[j] = next_class(x[j], m[j], kq[j]);
    }
    return acc;
}

// The words of a one-word region, exponent by exponent; L::bits is the
// loop over the medium entries. Inlined into a function for any processor
// and into one for AVX2: with a range this short, a call through the
// dispatch per exponent would show.
template <class L>
QUARVEL_FORCE void words_body(const word_region& r)
{
    const uint64_t live = ~uint64_t(0) >> (64 - r.len);
    for (uint32_t e = r.e0; e < r.e0 + r.nexp; ++e) {
        uint64_t dead = L::bits(r.mx, r.mp, r.mkq, r.nm);
        for (uint32_t g = 0; g < r.ng; ++g) {
            uint32_t rdo = read_offset(r.gx[g], r.gm[g]);
            dead |= funnel(r.bits[g] + (rdo >> 6), rdo & 63);
            r.gx[g] = next_class(r.gx[g], r.gm[g], r.gkq[g]);
        }
        const uint64_t low = dead;
        for (uint32_t i = 0; i < r.nsets; ++i) {
            if (r.found)
                apply_noting_primes(*r.sets[i], e, r.off, r.len, &dead, &low, *r.found);
            else
                apply_hits(*r.sets[i], e, r.off, r.len, &dead);
        }
        if (r.job->live)
            drop_outside(*r.job, e, r.off, r.len, &dead);
        r.surv[e] += uint32_t(__builtin_popcountll(~dead & live));
        if (r.job->out)
            r.job->out[e * r.job->out_stride + r.off / 64] = ~dead & live;
    }
}

}  // namespace quarvel
