// Pages come from chunks that stay with the set from block to block, so a
// long run allocates only while its largest block grows. An empty bucket
// points at the last slot of a blank page: its first hit lands there, reaches
// the page boundary, and renew_page moves it into a page of the bucket's own.
#include "hits.h"

#include <cstdlib>
#include <new>

namespace {

constexpr uint32_t chunk_pages = 256;

hit_page* take_page(hit_set& h)
{
    if (h.spare.empty()) {
        void* m = std::aligned_alloc(page_bytes, size_t(chunk_pages) * page_bytes);
        if (!m)
            throw std::bad_alloc();
        hit_page* c = static_cast<hit_page*>(m);
        h.chunks.push_back(c);
        for (uint32_t i = chunk_pages; i-- > 0;)
            h.spare.push_back(&c[i]);
    }
    hit_page* p = h.spare.back();
    h.spare.pop_back();
    p->next = nullptr;
    return p;
}

uint16_t* blank_slot(const hit_set& h)
{
    return &h.blank->hit[page_slots - 1];
}

}  // namespace

hit_set::hit_set(hit_set&& o) noexcept
    : nunits(o.nunits), nbuckets(o.nbuckets), at(std::move(o.at)), head(std::move(o.head)),
      chunks(std::move(o.chunks)), spare(std::move(o.spare)), blank(o.blank)
{
    o.chunks.clear();
    o.blank = nullptr;
}

hit_set::~hit_set()
{
    for (hit_page* c : chunks)
        std::free(c);
    std::free(blank);
}

void reset_hits(hit_set& h, uint32_t nexp, uint32_t ncand)
{
    if (!h.blank) {
        h.blank = static_cast<hit_page*>(std::aligned_alloc(page_bytes, page_bytes));
        if (!h.blank)
            throw std::bad_alloc();
    }
    h.nunits = (ncand + tune::unit_bits - 1) / tune::unit_bits;
    if (h.nunits == 0)
        h.nunits = 1;
    h.nbuckets = nexp * h.nunits;
    h.at.assign(h.nbuckets, blank_slot(h));
    h.head.assign(h.nbuckets, nullptr);
    h.spare.clear();
    for (hit_page* c : h.chunks)
        for (uint32_t i = chunk_pages; i-- > 0;)
            h.spare.push_back(&c[i]);
}

void renew_page(hit_set& h, uint32_t b)
{
    hit_page* np = take_page(h);
    uint16_t* q = h.at[b];
    hit_page* last = reinterpret_cast<hit_page*>(reinterpret_cast<uintptr_t>(q - 1) &
                                                 ~uintptr_t(page_bytes - 1));
    if (last == h.blank) {
        np->hit[0] = q[-1];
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
        const bool whole = s0 <= u * tune::unit_bits &&
                           uint64_t(u + 1) * tune::unit_bits <= uint64_t(s0) + len;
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

uint64_t hit_bytes(const hit_set& h)
{
    return uint64_t(h.chunks.size()) * chunk_pages * page_bytes +
           uint64_t(h.nbuckets) * (sizeof(uint16_t*) + sizeof(hit_page*));
}
