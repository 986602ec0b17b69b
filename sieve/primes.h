// The sieving primes: the table and the depth helpers (depth.h), the odd
// primes below 2^20 kept for the medium stage and the first large primes,
// and streams of deeper primes in increasing order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "depth.h"

namespace quarvel {

// Sizes libprimesieve's segment for this processor (once, before its first
// use here): every use of the library in the engine calls this first.
void size_generator();

// The odd primes below small_limit, made on first use and kept.
constexpr uint32_t small_limit = 1u << 20;
const std::vector<uint32_t>& small_primes();

// The odd primes of [lo, hi], all at once (for small ranges).
std::vector<uint64_t> primes_in(uint64_t lo, uint64_t hi);

// The odd primes of [lo, hi], read in chunks.
struct prime_stream {
    struct impl;
    std::unique_ptr<impl> it;
    uint64_t hi = 0;
    uint64_t reach = 0;  // how far later ranges may go, as last opened
    bool done = true;
    bool at_end = false;  // done, with the first prime above hi not yet read
    bool far = false;     // the generator was told of the reach
    prime_stream();
    ~prime_stream();
};

// reach (at least hi) says how far later ranges of the same stream may go: a
// range that starts right after the last one ended, with the same reach, goes
// on where the generator stands instead of starting it again (which sieves
// its own primes up to the square root and finds their first multiples:
// about a nanosecond per prime near 10^12 for a range of 10^6 primes). The
// generator is told of the reach only once ranges have followed each other:
// one that expects a long range sets up more at each start, which a stream
// whose ranges jump about (a thread among many) would pay every time.
void open_stream(prime_stream& s, uint64_t lo, uint64_t hi, uint64_t reach = 0);

// Up to cap next primes into out; fewer only at the end of the range. The
// 32-bit form is for ranges below 2^32.
size_t read_stream(prime_stream& s, uint64_t* out, size_t cap);
size_t read_stream(prime_stream& s, uint32_t* out, size_t cap);

}  // namespace quarvel
