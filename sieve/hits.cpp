// Hit pages come from chunks that stay with the set from block to block, so
// a long run allocates only while its largest block grows.
#include "hits.h"

namespace {

constexpr uint32_t chunk_pages = 1024;

}  // namespace

void reset_hits(hit_set& h, uint32_t nexp, uint32_t ncand)
{
    h.nunits = (ncand + tune::unit_bits - 1) / tune::unit_bits;
    if (h.nunits == 0)
        h.nunits = 1;
    h.nbuckets = nexp * h.nunits;
    h.head.assign(h.nbuckets, nullptr);
    h.tail.assign(h.nbuckets, nullptr);
    h.fill.assign(h.nbuckets, 0);
    h.spare.clear();
    for (auto& c : h.chunks)
        for (uint32_t i = 0; i < chunk_pages; ++i)
            h.spare.push_back(&c[i]);
    h.count = 0;
}

hit_page* new_page(hit_set& h)
{
    if (h.spare.empty()) {
        h.chunks.emplace_back(new hit_page[chunk_pages]);
        hit_page* c = h.chunks.back().get();
        for (uint32_t i = chunk_pages; i-- > 0;)
            h.spare.push_back(&c[i]);
    }
    hit_page* p = h.spare.back();
    h.spare.pop_back();
    p->next = nullptr;
    return p;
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
        for (const hit_page* pg = h.head[b]; pg; pg = pg->next) {
            uint32_t n = pg->next ? tune::page_hits : h.fill[b];
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t d = uint32_t(pg->hit[i]) + shift;
                if (d < len)
                    w[d >> 6] |= uint64_t(1) << (d & 63);
            }
        }
    }
}

uint64_t hit_bytes(const hit_set& h)
{
    return uint64_t(h.chunks.size()) * chunk_pages * sizeof(hit_page) +
           uint64_t(h.nbuckets) * (2 * sizeof(hit_page*) + sizeof(uint32_t));
}
