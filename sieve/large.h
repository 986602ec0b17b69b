// Stage 2, the large primes: from the segment length up to the length of a
// region, so that each hits a region several times but a segment at most
// once. Walking every one of them through every segment would cost a test per
// prime and segment; instead, for each exponent, every prime waits in the
// bucket of the segment of its next hit. When the sweep reaches a segment, its
// bucket's primes mark their hits and move on to the bucket of their next one,
// so a prime costs work only where it hits.
#pragma once
#include <cstdint>
#include <vector>

struct large_hit {
    uint32_t at;  // index of the hit in the region
    uint32_t p;
};

struct large_stage {
    uint32_t len = 0;                  // the region's length
    uint32_t seg = 0;                  // the segment length
    std::vector<uint32_t> p, x, kq;    // one entry per prime and form class
    std::vector<std::vector<large_hit>> bucket;  // one per segment
};

// Drops every prime in the buckets of their first hits for the current
// classes (the entries' x).
void large_fill(large_stage& st);

// Marks the hits of segment s (its words w) and moves their primes on.
void large_sweep(large_stage& st, uint32_t s, uint64_t* w);
