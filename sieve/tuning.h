// Every tuning constant of the engine in one place: segment and pattern
// sizes, the bounds between the stages, and how work is cut into blocks.
// Each was chosen by measurement with the project's benchmark (bench/).
#pragma once
#include <cstdint>

namespace tune {

// A segment of the k range, one bit per odd k: small enough to stay in the
// first-level cache while the medium primes mark it.
constexpr uint32_t seg_bits = 1u << 17;

// Primes below this are pre-sieved by periodic patterns; a pattern group's
// product stays at most pre_product, and patterns are read in blocks of
// pre_block bits.
constexpr uint32_t pre_limit = 256;
constexpr uint32_t pre_product = 1u << 17;
constexpr uint32_t pre_block = 4096;

// Sparse hits are kept per exponent and per unit of this many indices, each
// as a 16-bit offset within its unit.
constexpr uint32_t unit_bits = 1u << 16;

// Hits per page of a sparse bucket (a page is 256 bytes with its link).
constexpr uint32_t page_hits = 124;

// The sparse stage takes its primes in slices of about this many, each
// generated, started and stepped through a whole block by one task.
constexpr uint32_t slice_primes = 1u << 17;

// Expected sparse hits a block may hold (two bytes each), which bounds how
// many exponents a deep block takes at once.
constexpr uint64_t hit_budget = 1ull << 26;

// Exponents a block takes at most: the sparse primes' start costs a
// modular power each, which a long block spreads over many exponents.
constexpr uint32_t block_exps = 1u << 14;

// Regions (pieces of a block's k range, one task each) are at most this long,
// which bounds the large primes' bucket memory per task.
constexpr uint32_t region_max = 1u << 25;

}  // namespace tune
