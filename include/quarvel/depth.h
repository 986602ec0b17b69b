// How deep a run sieves: the table of the first odd primes, the deepest
// depth a run may ask for, and the primes at given counts and bounds.
#pragma once
#include <cstdint>

namespace quarvel {

// The table of the first 1000 odd primes (3 to 7927), the depths the
// dialogue offers.
constexpr uint32_t prm_size = 1000;
extern const uint32_t prm[prm_size];

// Whether every sieving prime up to pmax is in the table: such a run has no
// sparse primes, and its whole depth fits the patterns and the medium stage.
inline bool at_table_depth(uint64_t pmax)
{
    return pmax <= prm[prm_size - 1];
}

// The deepest depth a run may ask for, and the number of odd primes below it
// (the prime-counting function at 2^62, less the prime 2).
constexpr uint64_t pmax_limit = uint64_t(1) << 62;
constexpr uint64_t odd_primes_below_limit = 109932807585469972ull;

// Whether n is prime: exact for every n below 2^64.
bool is_prime_u64(uint64_t n);

// The largest prime at most x (x >= 3).
uint64_t largest_prime_at_most(uint64_t x);

// The n-th odd prime (3 is the first), 1 <= n <= odd_primes_below_limit; far
// out this takes a while, on up to `threads` threads (0: all).
uint64_t nth_odd_prime(uint64_t n, int threads);

// How many odd primes are at most x.
uint64_t odd_primes_upto(uint64_t x);

}  // namespace quarvel
