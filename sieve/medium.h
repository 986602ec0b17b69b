// Stage 1, the medium primes: those above the patterns' primes and below a
// share of the segment length (tune::medium_share), which hit every segment
// several times. Each keeps the
// offset of its next hit from segment to segment and marks its hits one by
// one, so the cost is one read-modify-write per hit.
#pragma once
#include <cstdint>

// Words a segment needs after its end: the last round of a prime may OR
// zeros up to two steps of the largest medium prime, qmax, past it. Writing
// them there costs less than steering them back inside.
constexpr uint32_t mark_pad_words(uint32_t qmax) { return 2 * qmax / 64 + 2; }

// For each j < np, sets bits off[j], off[j]+p[j], ... below len in w, and
// leaves off[j] at the first hit of the next segment (relative to its start).
void mark_primes(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np);
