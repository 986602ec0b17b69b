// The sieving primes: the table of the first 1000 odd primes (3 to 7927),
// the odd primes below 2^20 kept for the medium stage and the first large
// primes, and streams of deeper primes in increasing order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t prm_size = 1000;
extern const uint32_t prm[prm_size];

// The deepest depth a run may ask for, and the number of odd primes below it
// (the prime-counting function at 2^62, less the prime 2).
constexpr uint64_t pmax_limit = uint64_t(1) << 62;
constexpr uint64_t odd_primes_below_limit = 109932807585469972ull;

// The odd primes below small_limit, made on first use and kept.
constexpr uint32_t small_limit = 1u << 20;
const std::vector<uint32_t>& small_primes();

// The largest prime at most x (x >= 3).
uint64_t largest_prime_at_most(uint64_t x);

// The n-th odd prime (3 is the first), 1 <= n <= odd_primes_below_limit; far
// out this takes a while, on up to `threads` threads (0: all).
uint64_t nth_odd_prime(uint64_t n, int threads);

// How many odd primes are at most x.
uint64_t odd_primes_upto(uint64_t x);

// The odd primes of [lo, hi], all at once (for small ranges).
std::vector<uint64_t> primes_in(uint64_t lo, uint64_t hi);

// The odd primes of [lo, hi], read in chunks.
struct prime_stream {
    struct impl;
    std::unique_ptr<impl> it;
    uint64_t hi = 0;
    bool done = true;
    prime_stream();
    ~prime_stream();
};

void open_stream(prime_stream& s, uint64_t lo, uint64_t hi);

// Up to cap next primes into out; fewer only at the end of the range. The
// 32-bit form is for ranges below 2^32.
size_t read_stream(prime_stream& s, uint64_t* out, size_t cap);
size_t read_stream(prime_stream& s, uint32_t* out, size_t cap);
