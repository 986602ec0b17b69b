// Where the sparse stage leaves its hits for the regions to collect: one
// bucket per exponent of a block and unit of tune::unit_bits indices, each a
// chain of pages of 16-bit offsets within the unit. A task fills the buckets
// of its own thread only, so no hit is ever written by two threads; the
// regions read every thread's buckets once the block's sparse work is done.
//
// Pages are aligned to their size and a bucket keeps only the address of its
// next free slot: a push is a store and an increment, and a page is full
// exactly when that address reaches the next page boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "quarvel/factors.h"
#include "quarvel/huge_pages.h"
#include "tuning.h"

namespace quarvel {

constexpr uint32_t page_bytes = 512;
constexpr uint32_t page_slots = (page_bytes - 8) / 2;

// Pages come in chunks of 2 MiB, aligned to that. A set that keeps each hit's
// prime (for --factors) has chunks three times as long: the 32-bit prime of
// the slot at byte o of the chunk lies at byte 2^21 + 2o, found from the
// slot's address alone.
constexpr size_t hit_chunk_bytes = size_t(2) << 20;

inline uint32_t* prime_slot(const uint16_t* q)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(q);
    const uintptr_t base = at & ~uintptr_t(hit_chunk_bytes - 1);
    return reinterpret_cast<uint32_t*>(base + hit_chunk_bytes) + (at - base) / 2;
}

// A sparse hit on an index still live when the hits were applied, with the
// prime that made it: index i of the block, after an entry naming its
// exponent e (factors.h).
using sparse_factor = factor_hint;

struct alignas(page_bytes) hit_page {
    hit_page* next;
    uint16_t hit[page_slots];
};
static_assert(sizeof(hit_page) == page_bytes, "a page fills its alignment");

// Chunks of pages shared by the hit sets of a run, so that the pages of a
// finished block serve the next one, on any thread.
struct hit_pool {
    std::mutex mx;
    std::vector<hit_page*> spare;  // chunks free for use
    std::vector<hit_page*> all;    // every chunk made, freed with the pool
    bool primes = false;           // chunks with room for the hits' primes
    hit_pool() = default;
    hit_pool(const hit_pool&) = delete;
    hit_pool& operator=(const hit_pool&) = delete;
    ~hit_pool();
};

// Which indices of a job the smallest primes (3 to 13, the first pattern
// group) have already eliminated, exponent by exponent: a sparse hit there
// changes no count, and dropping it costs less than keeping it.
struct hit_filter {
    const uint64_t* bits = nullptr;  // the group's pattern; null: nothing dropped
    uint32_t count = 1;              // form classes
    std::vector<uint32_t> rd;        // read offset of index 0, per exponent and class
    // The job it was made for: its first exponent and k, exponents and form.
    uint32_t n0 = 0, nexp = 0;
    uint64_t kc = 0;
    int form = -1;
};

// The group's period: 3 * 5 * 7 * 11 * 13.
constexpr uint32_t filter_period = 15015;

// True when index i of exponent e is among them.
inline bool dead_already(const hit_filter& f, uint32_t e, uint32_t i)
{
    bool dead = false;
    for (uint32_t c = 0; c < f.count; ++c) {
        uint32_t r = uint32_t((uint64_t(i) + f.rd[e * f.count + c]) % filter_period);
        dead |= (f.bits[r >> 6] >> (r & 63)) & 1;
    }
    return dead;
}

struct hit_set {
    uint32_t nunits = 0;            // units per exponent
    uint32_t nbuckets = 0;          // exponents * units
    std::vector<uint16_t*> at;      // next free slot of each bucket
    std::vector<hit_page*> head;    // first page of each bucket, or null
    hit_pool* pool = nullptr;       // where chunks come from; null: the set's own
    std::vector<hit_page*> chunks;  // chunks in use
    std::vector<hit_page*> own;     // without a pool: chunks kept for reuse
    hit_page* next_page = nullptr;  // the rest of the current chunk
    hit_page* chunk_end = nullptr;
    hit_page* blank = nullptr;           // where empty buckets point
    const hit_filter* filter = nullptr;  // the hits not worth keeping, if any
    // Whether each hit's prime is kept beside it (0 where a kernel that
    // keeps none pushed it); set before the first reset, like the pool's.
    bool primes = false;
    hit_set() = default;
    hit_set(const hit_set&) = delete;
    hit_set& operator=(const hit_set&) = delete;
    hit_set(hit_set&& o) noexcept;
    ~hit_set();
};

// Empties the set for a block of nexp exponents over ncand indices; its pages
// go back for reuse.
void reset_hits(hit_set& h, uint32_t nexp, uint32_t ncand);

// Gives the set's pages back (to the pool, where it has one) once its block
// is done; the set holds no hits until the next reset.
void release_hits(hit_set& h);

// Frees the pool's chunks that no set holds, on up to threads threads.
void free_spare(hit_pool& pool, unsigned threads = 1);

// Chains a fresh page to bucket b, whose last page just filled (or which
// was empty: then its only hit so far sits in the blank page).
void renew_page(hit_set& h, uint32_t b);

// Appends offset off to bucket b (exponent e, unit off's unit), and with
// with_prime the prime p that hit, into a set that keeps them.
template <bool with_prime = false>
inline void push_to(hit_set& h, uint32_t b, uint16_t off, uint32_t p = 0)
{
    uint16_t* q = h.at[b];
    *q = off;
    if constexpr (with_prime)
        *prime_slot(q) = p;
    h.at[b] = ++q;
    if ((reinterpret_cast<uintptr_t>(q) & (page_bytes - 1)) == 0)
        renew_page(h, b);
}

// Records that index i of exponent e (both relative to the block) is hit.
template <bool with_prime = false>
inline void push_hit(hit_set& h, uint32_t e, uint32_t i, uint32_t p = 0)
{
    push_to<with_prime>(h, e * h.nunits + i / tune::unit_bits, uint16_t(i % tune::unit_bits), p);
}

// The same, unless the set's filter (if it has one) drops the hit.
template <bool with_prime = false>
inline void keep_hit(hit_set& h, uint32_t e, uint32_t i, uint32_t p = 0)
{
    if (!h.filter || !dead_already(*h.filter, e, i))
        push_hit<with_prime>(h, e, i, p);
}

// Sets, in the words w of a segment that starts at block index s0 and holds
// len indices, every hit of exponent e that falls inside it.
void apply_hits(const hit_set& h, uint32_t e, uint32_t s0, uint32_t len, uint64_t* w);

// The same, and every hit that falls on a bit clear in low (the segment's
// words before any of the sparse hits, as w was) and has its prime kept is
// appended to found, after an entry naming e: it names the prime of every
// index that the sparse stage alone removes (with others that hit it too).
void apply_noting_primes(const hit_set& h, uint32_t e, uint32_t s0, uint32_t len, uint64_t* w,
                         const uint64_t* low, std::vector<sparse_factor>& found);

}  // namespace quarvel
