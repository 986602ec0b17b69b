// Where the sparse stage leaves its hits for the regions to collect: one
// bucket per exponent of a block and unit of tune::unit_bits indices, each a
// chain of small pages of 16-bit offsets within the unit. A task fills the
// buckets of its own thread only, so no hit is ever written by two threads;
// the regions read every thread's buckets once the block's sparse work is done.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "tuning.h"

struct hit_page {
    hit_page* next;
    uint16_t hit[tune::page_hits];
};

struct hit_set {
    uint32_t nunits = 0;               // units per exponent
    uint32_t nbuckets = 0;             // exponents * units
    std::vector<hit_page*> head;       // first page of each bucket, or null
    std::vector<hit_page*> tail;       // the page being filled
    std::vector<uint32_t> fill;        // hits in the tail page
    std::vector<std::unique_ptr<hit_page[]>> chunks;  // all pages owned
    std::vector<hit_page*> spare;      // pages free for use
    uint64_t count = 0;                // hits held
};

// Empties the set for a block of nexp exponents over ncand indices, keeping
// its pages for reuse.
void reset_hits(hit_set& h, uint32_t nexp, uint32_t ncand);

hit_page* new_page(hit_set& h);

// Records that index i of exponent e (both relative to the block) is hit.
inline void push_hit(hit_set& h, uint32_t e, uint32_t i)
{
    uint32_t b = e * h.nunits + i / tune::unit_bits;
    uint32_t f = h.fill[b];
    hit_page* pg = h.tail[b];
    if (f == tune::page_hits || !pg) {
        hit_page* np = new_page(h);
        if (pg)
            pg->next = np;
        else
            h.head[b] = np;
        h.tail[b] = pg = np;
        f = 0;
    }
    pg->hit[f] = uint16_t(i % tune::unit_bits);
    h.fill[b] = f + 1;
    ++h.count;
}

// Sets, in the words w of a segment that starts at block index s0 and holds
// len indices, every hit of exponent e that falls inside it.
void apply_hits(const hit_set& h, uint32_t e, uint32_t s0, uint32_t len, uint64_t* w);

// Bytes the set holds, for the memory bound of a run.
uint64_t hit_bytes(const hit_set& h);
