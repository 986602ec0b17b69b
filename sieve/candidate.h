// The test of one candidate against one prime, on GMP big integers. It is slow
// (a modular power per test) and stays as the reference that the engine is
// checked against: for every form and depth, one number and one prime at a
// time, the way a user would check a single candidate by hand.
#pragma once
#include <cstdint>
#include <gmp.h>
#include <vector>

#include "params.h"

namespace quarvel {

// The working big integers of the test, made once and reused by every test.
struct sieve_work {
    mpz_t base;  // 2, never changed
    mpz_t mod;   // the prime of the current test
    mpz_t val;   // the work value
    mpz_t rem;   // the remainder
};

void init_work(sieve_work& w);
void clear_work(sieve_work& w);

// True when the odd prime p divides k*2^n+1.
bool divides_candidate(sieve_work& w, uint32_t p, uint32_t k, uint32_t n);

// True when the odd prime p divides k*2^e + sign (sign is +1 or -1); e may
// pass 2^32 (the second number of a Sophie Germain pair at n = 2^32-1).
bool divides_number(sieve_work& w, uint64_t p, uint64_t k, uint64_t e, int sign);

// True when one of the primes divides one of the form's numbers for k and n,
// trying the primes in the order given.
bool reference_hit(sieve_work& w, const std::vector<uint64_t>& primes, sieve_form form, uint64_t k,
                   uint32_t n);

// Every odd prime up to pmax, in increasing order.
std::vector<uint64_t> primes_upto(uint64_t pmax);

// The survivors of exponent n found by testing every odd k of the range
// against the primes one by one: the reference count, for the odd primes up to
// sp.pmax, or for the given primes.
uint64_t reference_survivors(sieve_work& w, uint32_t n, const sieve_params& sp);
uint64_t reference_survivors(sieve_work& w, uint32_t n, const sieve_params& sp,
                             const std::vector<uint64_t>& primes);

}  // namespace quarvel
