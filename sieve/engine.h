// The counting engine: survivors of consecutive exponents over a run of odd k,
// sieved in cache-sized segments of one bit per k.
#pragma once
#include <cstdint>
#include <vector>

#include "candidate.h"
#include "classes.h"
#include "params.h"

// One piece of work: exponents n0 .. n0+nexp-1 over the odd k
// kc, kc+2, ..., kc+2*(ncand-1), sieved by the first nprimes table primes.
struct sieve_job {
    uint32_t n0 = 0;
    uint32_t nexp = 1;
    uint32_t kc = 1;
    uint32_t ncand = 0;
    uint32_t nprimes = 1;
};

// Working memory of one thread, reused from job to job. The marked primes'
// classes are kept as separate arrays so that the step to the next exponent
// runs over them in vector registers.
struct sieve_scratch {
    uint32_t seg_bits = 0;       // segment length; 0 for the tuned default,
                                 // else a multiple of 64 (tests shrink it to
                                 // cross segments cheaply)
    std::vector<uint64_t> seg;   // one segment, one bit per odd k
    std::vector<uint32_t> x;     // class of each marked prime
    std::vector<uint32_t> kq;    // its step constant
    std::vector<uint32_t> off;   // its first hit in the current segment
    std::vector<uint32_t> gm;    // modulus of each pattern group
    std::vector<uint32_t> gx;    // its class
    std::vector<uint32_t> gkq;   // its step constant
    std::vector<uint32_t> rd;    // its pattern read offset
};

// The tuned segment length in bits: a multiple of 64 bits, small
// enough that a segment stays in the first-level cache while primes mark it.
constexpr uint32_t sieve_seg_bits = 1u << 17;

// Adds to surv[j] the survivors of exponent n0+j, for j < nexp.
void sieve_range(const sieve_job& job, uint32_t* surv, sieve_scratch& scr);

// The survivors of exponent n over the odd k of sp, as the reference would
// count them (sieve_work is not needed by the engine, only kept for callers
// that hold one).
uint32_t count_survivors(sieve_work& w, uint32_t n, const sieve_params& sp);
