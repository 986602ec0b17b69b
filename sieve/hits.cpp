// Pages come from chunks that go back to a pool (or to the set) when their
// block is done, so a long run allocates only while its largest blocks grow. An empty bucket
// points at the last slot of a blank page: its first hit lands there, reaches
// the page boundary, and renew_page moves it into a page of the bucket's own.
#include "hits.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "on_threads.h"

namespace quarvel {

namespace {

// Chunks of 2 MiB, asked to be huge pages: the buckets being filled lie
// scattered over all of a block's hits, and with small pages a push would
// often miss the address translation cache.
constexpr size_t chunk_bytes = hit_chunk_bytes;
constexpr uint32_t chunk_pages = uint32_t(chunk_bytes / page_bytes);

size_t chunk_size(bool primes)
{
    return primes ? 3 * chunk_bytes : chunk_bytes;
}

// Chunks are mappings of their own, aligned by trimming a longer one, so
// that each goes back to the system by itself when the run is done, on
// whichever thread frees it.
hit_page* new_chunk(bool primes)
{
    const size_t bytes = chunk_size(primes);
    void* at = mmap(nullptr, bytes + chunk_bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t aligned = (start + chunk_bytes - 1) & ~uintptr_t(chunk_bytes - 1);
    if (aligned > start)
        munmap(at, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + bytes), start + chunk_bytes - aligned);
    void* m = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // The primes' part in huge pages too: its pages are touched as the
    // hits' are, and in small ones each would be a fault of its own (W1
    // with --factors: 14 000 of them, 0.1 s). A set that fills a fraction
    // of a chunk zeroes its 4 MiB all the same, once.
    madvise(m, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<hit_page*>(m);
}

void free_chunk(hit_page* c, bool primes)
{
    munmap(c, chunk_size(primes));
}

hit_page* take_chunk(hit_set& h)
{
    if (!h.pool) {
        if (!h.own.empty()) {
            hit_page* c = h.own.back();
            h.own.pop_back();
            return c;
        }
        return new_chunk(h.primes);
    }
    std::lock_guard<std::mutex> lk(h.pool->mx);
    if (!h.pool->spare.empty()) {
        hit_page* c = h.pool->spare.back();
        h.pool->spare.pop_back();
        return c;
    }
    hit_page* c = new_chunk(h.pool->primes);
    h.pool->all.push_back(c);
    return c;
}

hit_page* take_page(hit_set& h)
{
    if (h.next_page == h.chunk_end) {
        hit_page* c = take_chunk(h);
        h.chunks.push_back(c);
        h.next_page = c;
        h.chunk_end = c + chunk_pages;
    }
    hit_page* p = h.next_page++;
    p->next = nullptr;
    if (h.primes)
        std::memset(prime_slot(p->hit), 0, sizeof(uint32_t) * page_slots);
    return p;
}

uint16_t* blank_slot(const hit_set& h)
{
    return &h.blank->hit[page_slots - 1];
}

}  // namespace

void ask_huge_pages(void* at, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t from = (reinterpret_cast<uintptr_t>(at) + chunk_bytes - 1) & ~(chunk_bytes - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + bytes) & ~(chunk_bytes - 1);
    if (from < to)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)at;
    (void)bytes;
#endif
}

void free_spare(hit_pool& pool, unsigned threads)
{
    std::lock_guard<std::mutex> lk(pool.mx);
    for (hit_page* c : pool.spare)
        pool.all.erase(std::find(pool.all.begin(), pool.all.end(), c));
    // Unmapping a chunk frees its pages one by one, which for the hits of
    // a run on many cores (W2 on 15: 130 MB) takes some milliseconds on one
    // thread: on several they go back at the same time.
    // Each thread takes the next chunk left, so that one on a core that
    // other work shares (a candidate file's writer, another process) frees
    // fewer, and the others do not wait for its share.
    const size_t n = pool.spare.size();
    const unsigned helpers = unsigned(std::min<size_t>(threads, n / 2));
    std::atomic<size_t> next{0};
    auto share = [&](unsigned) {
        for (size_t i; (i = next.fetch_add(1)) < n;)
            free_chunk(pool.spare[i], pool.primes);
    };
    on_threads(std::max(1u, helpers), share);
    pool.spare.clear();
}

hit_pool::~hit_pool()
{
    for (hit_page* c : all)
        free_chunk(c, primes);
}

hit_set::hit_set(hit_set&& o) noexcept
    : nunits(o.nunits), nbuckets(o.nbuckets), at(std::move(o.at)), head(std::move(o.head)),
      pool(o.pool), chunks(std::move(o.chunks)), own(std::move(o.own)), next_page(o.next_page),
      chunk_end(o.chunk_end), blank(o.blank), filter(o.filter), primes(o.primes)
{
    o.chunks.clear();
    o.own.clear();
    o.blank = nullptr;
}

hit_set::~hit_set()
{
    release_hits(*this);
    for (hit_page* c : own)
        free_chunk(c, primes);
    std::free(blank);
}

void release_hits(hit_set& h)
{
    if (h.pool && !h.chunks.empty()) {
        std::lock_guard<std::mutex> lk(h.pool->mx);
        h.pool->spare.insert(h.pool->spare.end(), h.chunks.begin(), h.chunks.end());
    } else if (!h.pool) {
        h.own.insert(h.own.end(), h.chunks.begin(), h.chunks.end());
    }
    h.chunks.clear();
    h.next_page = h.chunk_end = nullptr;
    h.nbuckets = 0;
}

void reset_hits(hit_set& h, uint32_t nexp, uint32_t ncand)
{
    release_hits(h);
    if (!h.blank) {
        // Where the primes are kept, the blank page's last slot has one too
        // (at the place of a chunk's, of which only two small pages are used).
        h.blank = static_cast<hit_page*>(h.primes ? std::aligned_alloc(chunk_bytes, 3 * chunk_bytes)
                                                  : std::aligned_alloc(page_bytes, page_bytes));
        if (!h.blank)
            throw std::bad_alloc();
        if (h.primes)
            *prime_slot(blank_slot(h)) = 0;
    }
    h.nunits = (ncand + tune::unit_bits - 1) / tune::unit_bits;
    if (h.nunits == 0)
        h.nunits = 1;
    h.nbuckets = nexp * h.nunits;
    h.at.assign(h.nbuckets, blank_slot(h));
    h.head.assign(h.nbuckets, nullptr);
}

void renew_page(hit_set& h, uint32_t b)
{
    hit_page* np = take_page(h);
    uint16_t* q = h.at[b];
    hit_page* last = reinterpret_cast<hit_page*>(reinterpret_cast<uintptr_t>(q - 1) &
                                                 ~uintptr_t(page_bytes - 1));
    if (last == h.blank) {
        np->hit[0] = q[-1];
        if (h.primes) {
            *prime_slot(np->hit) = *prime_slot(q - 1);
            *prime_slot(q - 1) = 0;
        }
        h.head[b] = np;
        h.at[b] = &np->hit[1];
    } else {
        last->next = np;
        h.at[b] = &np->hit[0];
    }
}

void apply_hits(const hit_set& h, uint32_t e, uint32_t s0, uint32_t len, uint64_t* w)
{
    if (h.nbuckets == 0 || len == 0)
        return;
    uint32_t u0 = s0 / tune::unit_bits, u1 = (s0 + len - 1) / tune::unit_bits;
    for (uint32_t u = u0; u <= u1 && u < h.nunits; ++u) {
        uint32_t b = e * h.nunits + u;
        // Index in the segment of a hit at offset o of unit u; it wraps for
        // hits before the segment, so one comparison keeps those inside.
        uint32_t shift = u * tune::unit_bits - s0;
        const bool whole =
            s0 <= u * tune::unit_bits && uint64_t(u + 1) * tune::unit_bits <= uint64_t(s0) + len;
        for (const hit_page* pg = h.head[b]; pg; pg = pg->next) {
            const uint16_t* end = pg->next ? pg->hit + page_slots : h.at[b];
            const uint16_t* q = pg->hit;
            if (whole) {
                for (; q < end; ++q) {
                    uint32_t d = uint32_t(*q) + shift;
                    w[d >> 6] |= uint64_t(1) << (d & 63);
                }
            } else {
                for (; q < end; ++q) {
                    uint32_t d = uint32_t(*q) + shift;
                    if (d < len)
                        w[d >> 6] |= uint64_t(1) << (d & 63);
                }
            }
        }
    }
}

void apply_noting_primes(const hit_set& h, uint32_t e, uint32_t s0, uint32_t len, uint64_t* w,
                         const uint64_t* low, std::vector<sparse_factor>& found)
{
    if (h.nbuckets == 0 || len == 0)
        return;
    if (!h.primes) {
        apply_hits(h, e, s0, len, w);
        return;
    }
    // The exponent first, dropped again if no hint follows it.
    const size_t start = found.size();
    found.push_back({e, 0});
    uint32_t u0 = s0 / tune::unit_bits, u1 = (s0 + len - 1) / tune::unit_bits;
    for (uint32_t u = u0; u <= u1 && u < h.nunits; ++u) {
        uint32_t b = e * h.nunits + u;
        uint32_t shift = u * tune::unit_bits - s0;
        for (const hit_page* pg = h.head[b]; pg; pg = pg->next) {
            const uint16_t* end = pg->next ? pg->hit + page_slots : h.at[b];
            const uint32_t* pr = prime_slot(pg->hit);
            // A page's finds go through a buffer that takes every hit and
            // keeps the ones on live bits: which those are is a coin toss
            // the branch predictor loses, and the primes are read in order,
            // as the prefetcher likes them, rather than now and then.
            sparse_factor kept[page_slots];
            uint32_t nkept = 0;
            for (const uint16_t* q = pg->hit; q < end; ++q, ++pr) {
                const uint32_t d = uint32_t(*q) + shift;
                if (d >= len)
                    continue;
                const uint64_t bit = uint64_t(1) << (d & 63);
                const uint32_t p = *pr;
                kept[nkept] = {s0 + d, p};
                nkept += uint32_t(!(low[d >> 6] & bit)) & uint32_t(p != 0);
                w[d >> 6] |= bit;
            }
            found.insert(found.end(), kept, kept + nkept);
        }
    }
    if (found.size() == start + 1)
        found.pop_back();
}

}  // namespace quarvel
