// The product over the odd primes 3 <= p <= pmax of (1 - c/p), c = 1 or 2:
// the share of odd numbers that those primes leave unsieved, by which the
// expected primes among survivors are raised.
#pragma once
#include <cstdint>

namespace quarvel {

// Up to this bound the product is multiplied out from the primes themselves;
// beyond it the primes enter through Mertens' estimate.
constexpr uint64_t product_exact_bound = uint64_t(1) << 32;

// prod (1 - c/p) over the odd primes p <= pmax. The primes up to bound are
// each multiplied in (a second of processor time up to 2^32, shared by
// the threads); those above it enter as (ln bound / ln pmax)^c. The same
// bytes on every platform, for any number of threads.
double odd_prime_product(uint64_t pmax, unsigned classes, unsigned threads = 1,
                         uint64_t bound = product_exact_bound);

}  // namespace quarvel
