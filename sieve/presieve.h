// Stage 0, the pre-sieve by periodic patterns: the smallest primes in use are
// packed into groups, and for each group the indices divisible by one of its
// primes are stored once as a bit pattern of period M (the group's product).
// The eliminated indices of an exponent are that pattern shifted by the
// group's class (one shift per form class), so a segment is filled by reading
// the pattern at an offset instead of marking every small prime's many hits
// one by one.
#pragma once
#include <cstdint>
#include <vector>

#include "tuning.h"

namespace quarvel {

// Bits are read in blocks of this many indices; a pattern is stored long
// enough that a block starting anywhere in its first period needs no wrap.
constexpr uint32_t pre_block_bits = tune::pre_block;
constexpr uint32_t pre_block_words = pre_block_bits / 64;

// Primes below this go into patterns whenever they are in use, so every
// marked prime is at least this large (tuned by measurement, bench/).
constexpr uint32_t pre_prime_limit = tune::pre_limit;
static_assert(pre_prime_limit >= 64, "a marked prime hits a 64-bit word at most once");

struct pattern_group {
    uint32_t m = 1;              // product of the group's primes
    uint32_t phi = 1;            // product of (p-1): a multiple of the order of 2 mod m
    uint32_t bstep = 0;          // pre_block_bits mod m
    std::vector<uint64_t> bits;  // bit i set when a group prime divides i
};

// The pattern groups of the first npre table primes (all below
// pre_prime_limit).
struct sieve_plan {
    std::vector<pattern_group> groups;
};

// How many table primes go into patterns at depth pmax.
uint32_t pattern_primes(uint64_t pmax);

// The plan for npre pattern primes; built on first use, shared by all
// threads, and never changed afterwards.
const sieve_plan& plan_for(uint32_t npre);

// 64 pattern bits from bit s of a[0], funnelled from two neighbouring table
// words. (b << 1) << (63 - s) is b << (64 - s), and 0 for s = 0, without an
// out-of-range shift.
inline uint64_t funnel(const uint64_t* a, uint32_t s)
{
    return (a[0] >> s) | ((a[1] << 1) << (63 - s));
}

// A group's pattern read offset at index 0 for class x, (-x) mod m, without
// a branch: for x > 0, 0 - x wraps above m - x.
inline uint32_t read_offset(uint32_t x, uint32_t m)
{
    uint32_t a = m - x, b = 0u - x;
    return a < b ? a : b;
}

// Writes words w[0..nw) with the eliminated bits of all groups, for a run of
// words whose read offsets are rd[e]: one entry e = g*count + c per group g and
// form class c, all classes of a group reading the same pattern. rd advances by
// the 64*nw bits filled. With no groups the words are cleared.
void presieve_fill(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w, uint32_t nw);

}  // namespace quarvel
