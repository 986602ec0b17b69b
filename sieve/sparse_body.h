// The plain steps of the sparse stage, shared by its baseline version
// (sparse.cpp) and the vector ones (x86/), which leave the entries they do
// not take in whole registers to these loops.
#pragma once
#include <cstdint>

#include "classes.h"
#include "hits.h"

// Every index of the block that the class i reaches: i, i+p, ... below ncand
// (one when p >= ncand).
inline void hit_run(hit_set& out, uint32_t e, uint64_t i, uint64_t p, uint32_t ncand)
{
    for (; i < ncand; i += p)
        keep_hit(out, e, uint32_t(i));
}

// The plain loop, one class at a time, for either width.
inline uint32_t step_one(uint32_t x, uint32_t m, uint32_t kq) { return next_class(x, m, kq); }
inline uint64_t step_one(uint64_t x, uint64_t m, uint64_t kq) { return next_class64(x, m, kq); }

template <class U>
inline void steps_base(const U* p, U* x, const U* kq, uint32_t np, uint32_t nexp, uint32_t ncand,
                hit_set& out)
{
    for (uint32_t j = 0; j < np; ++j) {
        U m = p[j], c = x[j], q = kq[j];
        for (uint32_t e = 0; e < nexp; ++e) {
            if (c < ncand)
                hit_run(out, e, c, m, ncand);
            c = step_one(c, m, q);
        }
        x[j] = c;
    }
}
