// Stage 3, the sparse primes: at least as long as a region, so that each hits
// a region at most once per exponent. There are far more of them than of the
// others, and most hit nothing in a whole block, so they are not walked
// through segments at all. A slice of them is generated, started once at the
// block's first exponent, and stepped through all the block's exponents by
// one halving each, several primes to a vector register; the rare class that
// falls inside the block's k range is a hit, left in the thread's hit set for
// the regions to collect. One pass over a slice serves the whole block.
#pragma once
#include <cstdint>
#include <vector>

#include "hits.h"
#include "job.h"
#include "primes.h"

namespace quarvel {

// The filter of a job (none at depths below the group's primes).
void make_filter(const sieve_job& job, hit_filter& f);

struct slice_scratch {
    hit_filter filter;
    // Whether hits on indices that 3 to 13 have already eliminated are
    // dropped (see hits.h): on, unless a test turns it off to see every hit.
    bool drop_eliminated = true;
    prime_stream ps;
    std::vector<uint64_t> buf;
    std::vector<uint32_t> p32, x32, kq32, e32;
    std::vector<uint64_t> x64, kq64, e64;
};

// Steps np entries (modulus p, class x, constant kq) through nexp exponents and
// records every index below ncand that an entry's class reaches. The 32-bit
// form needs p < 2^31 and ncand < 2^31.
void sparse_steps32(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np, uint32_t nexp,
                    uint64_t kc, uint32_t ncand, hit_set& out);
void sparse_steps64(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np, uint32_t nexp,
                    uint64_t kc, uint32_t ncand, hit_set& out);

// Windows of exponents for the primes far longer than the range (see
// sparse.cpp): on, unless a test turns them off to compare them with plain
// steps through the same primes.
extern bool sparse_windows;

// The share of the sparse hits on form's numbers that the filter keeps: a
// hit lands on an index that 3 to 13 leave alone as often as such indices
// occur, which is what a memory budget must plan for.
double sparse_kept_share(sieve_form form);

// The np primes p (increasing, odd) against the whole job, hits into out.
void sparse_primes(const sieve_job& job, const uint64_t* p, size_t np, hit_set& out,
                   slice_scratch& scr);

// The primes of [lo, hi] against the whole job, hits into out; reach is how
// far the slices that may follow this one in the same scratch go (see
// open_stream).
void sparse_slice(const sieve_job& job, uint64_t lo, uint64_t hi, hit_set& out, slice_scratch& scr,
                  uint64_t reach = 0);

}  // namespace quarvel
