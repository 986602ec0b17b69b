// The test of one candidate k*2^n+1 against one prime, on GMP big integers.
// It is slow (a modular power per test) and stays as the reference that the
// fast engine is checked against.
#pragma once
#include <cstdint>
#include <gmp.h>

#include "params.h"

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

// The survivors of exponent n found by testing every odd k of the range
// against the primes one by one: the reference count.
uint32_t reference_survivors(sieve_work& w, uint32_t n, const sieve_params& sp);
