// The share of candidates that sieving is expected to leave: the score a
// typical exponent gets, drawn as the baseline of a scan's picture.
#pragma once
#include <cstdint>

#include "params.h"

namespace quarvel {

// Classes each odd prime removes: one for k*2^n+1 and k*2^n-1, two for the
// pair forms (the two numbers of a pair are hit by distinct classes).
unsigned classes_per_prime(sieve_form form);

// Beyond this prime the product is estimated instead of multiplied out: up to
// it the primes cost a few milliseconds.
constexpr uint64_t exact_bound = uint64_t(1) << 25;

// 100 * prod(1 - c/p) over the odd primes p <= pmax, in percent; primes
// above bound (at least 3) enter through Mertens' estimate.
double expected_share(uint64_t pmax, sieve_form form, uint64_t bound = exact_bound);

}  // namespace quarvel
