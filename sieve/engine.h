// The counting engine: survivors of consecutive exponents over a run of odd
// k, by stages of prime size that all meet here. For each region of a job and
// each exponent, the region's words (one bit per k, set = eliminated) are
// filled segment by segment from the patterns (stage 0) and marked by the
// medium primes (stage 1), and each window of segments, while it is in the
// second-level cache, by the large primes with several hits in it and by the
// sparse hits that the slices left (stage 3); then the whole region is marked
// by the other large primes (stage 2), and its clear bits are counted. A region without those later
// stages is counted segment by segment instead, each while it is in the cache.
#pragma once
#include <cstdint>
#include <vector>

#include "hits.h"
#include "job.h"
#include "params.h"
#include "primes.h"
#include "sparse.h"

namespace quarvel {

// Working memory of one thread for its regions, reused from task to task.
struct region_scratch {
    std::vector<uint64_t> bits;  // the region (or one segment of it), a bit per odd k, and padding
    std::vector<uint32_t> gm, gx, gkq, rd;  // pattern entries and read offsets
    std::vector<const uint64_t*> gbits;     // each pattern entry's pattern
    std::vector<uint32_t> mp, mx, mkq;      // medium entries
    std::vector<uint32_t> moff;             // their live thirds' offsets
    std::vector<uint32_t> lp, lx, lkq;      // large entries
    std::vector<uint32_t> woff;             // the window primes' next offsets
    std::vector<uint32_t> primes;           // primes being gathered
    prime_stream ps;
    // When set, where the sparse hits on indices still live before they are
    // applied go, with their primes (--factors).
    std::vector<sparse_factor>* found = nullptr;
    std::vector<uint64_t> low;  // the words before the sparse hits, then
};

// Gives the pages of the scratch's largest buffers back to the system (see
// give_back, allocator.h), for a thread that runs no more regions.
void give_back_scratch(region_scratch& scr);

// Everything a thread needs to run whole jobs by itself.
struct sieve_scratch {
    uint32_t seg_bits = 0;     // 0 for the tuned default, else a multiple of 64
    uint32_t window_bits = 0;  // 0 for the tuned default (tests cut windows short)
    uint32_t region_len = 0;   // 0 for the tuned default (tests cut regions short)
    region_scratch reg;
    slice_scratch slice;
    hit_set hits;
};

// The sparse primes of slice s, against the whole job, into out (reset for
// the job beforehand).
void run_slice(const block_plan& bp, uint64_t s, hit_set& out, slice_scratch& scr);

// The large entries of one region at its job's first exponent, made once
// for all the region's runs of exponents: each run copies the classes and
// steps them to its own first exponent, and reads the moduli and step
// constants here rather than gathering and starting its own.
struct large_start {
    std::vector<uint32_t> p, x, kq;  // moduli, classes and step constants, one per form class
    std::vector<uint32_t> primes;    // the primes themselves, where a form has two classes
};

// Region r's start (r < nregions).
void make_large_start(const block_plan& bp, uint32_t r, large_start& ls, region_scratch& scr);

// Adds to surv[e] the survivors of exponent n0+e in region task q <
// region_tasks(bp) (region q % nregions, for the exponents of run q /
// nregions), once every slice of the job has left its hits in one of the
// nsets sets; from the region's shared start where ls is given.
void run_region(const block_plan& bp, uint32_t q, const hit_set* const* sets, uint32_t nsets,
                uint32_t* surv, region_scratch& scr, const large_start* ls = nullptr);

// Adds to surv[j] the survivors of exponent n0+j, for j < nexp: the whole job
// on the calling thread.
void sieve_range(const sieve_job& job, uint32_t* surv, sieve_scratch& scr);

// The survivors of exponent n over the odd k of sp, as the reference would
// count them.
uint64_t count_survivors(uint32_t n, const sieve_params& sp);

}  // namespace quarvel
