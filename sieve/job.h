// One piece of work for the engine, and how it is cut. A job is a block of
// consecutive exponents over a run of odd k; its k range is cut into regions,
// one task each, and the primes that hit a region at most once per exponent
// (the sparse primes) into slices, one task each, whose hits the regions
// collect.
#pragma once
#include <cstdint>
#include <vector>

#include "params.h"

namespace quarvel {

// Exponents n0 .. n0+nexp-1 over the odd k kc, kc+2, ..., kc+2*(ncand-1),
// sieved by every odd prime up to pmax, for the form.
//
// A job may start from a set of candidates sieved to pmin already (a file
// read back, a block carried on from a saved depth): the k outside the set
// start eliminated, and every stage past the patterns starts above pmin. The
// patterns' primes (below pre_prime_limit) sieve it again: they cost little
// and take nothing from a set truly sieved.
struct sieve_job {
    uint32_t n0 = 0;
    uint32_t nexp = 1;
    uint64_t kc = 1;
    uint32_t ncand = 0;
    uint64_t pmax = 3;
    sieve_form form = form_plus;
    uint64_t pmin = 0;
    // The set: bit live_bit + i of row e (live + e * live_stride words) is
    // set when kc + 2i is a candidate of exponent n0 + e. Each row is readable
    // one word past its last bit. Null: every k.
    const uint64_t* live = nullptr;
    uint64_t live_bit = 0;
    uint64_t live_stride = 0;
    // Where the survivors go, when wanted: bit i of row e (out + e *
    // out_stride words) set when kc + 2i survives at exponent n0 + e, the
    // bits past ncand clear. Regions then start at multiples of 64.
    uint64_t* out = nullptr;
    uint64_t out_stride = 0;
};

// The stages of a job by prime size, in the order their primes grow. A new
// stage is a file of its own and an entry here, with its bound in
// plan_block.
enum job_stage : uint8_t {
    stage_patterns,  // the smallest primes, as periodic patterns (presieve.*)
    stage_medium,    // several hits a segment, marked segment by segment (medium.*)
    stage_window,    // several hits a window of segments, marked a window at a time
    stage_large,     // a few hits a region, marked over the whole region (large.*)
    stage_sparse,    // at most one hit a region: slices leave hits (sparse.*, hits.*)
    stage_count
};

struct block_plan {
    sieve_job job;
    uint32_t region_len = 0;  // indices per region; the last one may be shorter
    uint32_t nregions = 0;
    // Each region's exponents are cut into this many runs, one task each
    // (region task q: region q % nregions, run q / nregions), so that a block
    // with fewer regions than threads still keeps them all busy: a longer
    // region leaves fewer primes to the sparse stage, whose hits cost more
    // than a large prime's marks, at the price of one more start of its
    // entries per run.
    uint32_t ngroups = 1;
    // With several runs a region's large entries may be started once, by a
    // task of their own (one a region, before the slices), which every run
    // of the region then copies: 0 or nregions.
    uint32_t nstarts = 0;
    uint32_t seg = 0;  // the segment length the stages are cut for
    uint32_t win = 0;  // the window length, whole segments
    // Stage s sieves the odd primes p with lo[s] <= p < lo[s + 1], but the
    // patterns, which sieve those of them below pre_prime_limit: with pmin,
    // the primes from that limit up to pmin are in no stage. The bounds
    // never decrease, and lo[stage_count] is pmax + 1.
    uint64_t lo[stage_count + 1] = {};
    // Slices: within each octave [2^b, 2^(b+1)) of the sparse range, runs of
    // equal width holding about tune::slice_primes primes each.
    struct octave {
        uint64_t lo, hi, width, first;  // slices first.. cover [lo, hi]
    };
    std::vector<octave> oct;
    uint64_t nslices = 0;
};

// The stages and tasks of a job whose regions are region_len long (0: one
// region for the whole job), with segments of seg_bits and windows of about
// window_bits (0: the tuned lengths).
block_plan plan_block(const sieve_job& job, uint32_t region_len, uint32_t seg_bits = 0,
                      uint32_t window_bits = 0);

// The primes [lo, hi] of slice s < nslices.
void slice_bounds(const block_plan& bp, uint64_t s, uint64_t& lo, uint64_t& hi);

// The tasks of a block's regions: each region once for each run of exponents.
inline uint64_t region_tasks(const block_plan& bp)
{
    return uint64_t(bp.nregions) * bp.ngroups;
}

// The tasks that come before the regions': the starts, then the slices.
inline uint64_t early_tasks(const block_plan& bp)
{
    return bp.nslices + bp.nstarts;
}

// Run g < ngroups of the job's exponents: e0 .. e0+count-1 (relative to n0),
// the runs as even as they can be, the longer ones first.
inline void group_exps(const block_plan& bp, uint32_t g, uint32_t& e0, uint32_t& count)
{
    const uint32_t base = bp.job.nexp / bp.ngroups, extra = bp.job.nexp % bp.ngroups;
    e0 = g * base + (g < extra ? g : extra);
    count = base + (g < extra ? 1 : 0);
}

}  // namespace quarvel
