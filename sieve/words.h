// The loops over a region's words and entries that every stage shares: the
// step of a run of classes to the next exponent, the count of survivors,
// and the whole sieve of a region one word long. Each has a baseline version
// (words.cpp) and one for AVX2 (x86/words_avx2.cpp).
#pragma once
#include <cstdint>

#include "hits.h"
#include "job.h"

namespace quarvel {

// x[j] -> next_class(x[j], m[j], kq[j]) for j < n: one exponent on.
void step_classes(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n);

// Survivors (clear bits) among the first len bits of w; the bits of the last
// word past len are set on the way.
uint32_t count_clear(uint64_t* w, uint32_t len);

// A region of one word: each exponent is one word, no segment, no offsets.
struct word_region {
    const uint64_t* const* bits;  // each pattern entry's pattern
    uint32_t *gm, *gx, *gkq, ng;  // pattern entries
    uint32_t *mp, *mx, *mkq, nm;  // medium entries
    const hit_set* const* sets;
    uint32_t nsets;
    uint32_t off, len;
    uint32_t e0, nexp;  // exponents e0 .. e0+nexp-1 of the job
    uint32_t* surv;
    const sieve_job* job;  // for its starting set and its survivors' rows
    std::vector<sparse_factor>* found;  // where the hits' primes go, if kept
};

// Sieves a region of one word through its exponents: its survivors added to
// surv[e].
void sieve_words(const word_region& r);

}  // namespace quarvel
