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

// Working memory of one thread, reused from job to job.
struct sieve_scratch {
    std::vector<uint64_t> seg;
    std::vector<sieve_class> cls;
    std::vector<uint32_t> off;
};

// Adds to surv[j] the survivors of exponent n0+j, for j < nexp.
void sieve_range(const sieve_job& job, uint32_t* surv, sieve_scratch& scr);

// The survivors of exponent n over the odd k of sp, as the reference would
// count them (sieve_work is not needed by the engine, only kept for callers
// that hold one).
uint32_t count_survivors(sieve_work& w, uint32_t n, const sieve_params& sp);
