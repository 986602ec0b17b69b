// Stage 1, the medium primes: those above the patterns' primes and below a
// share of the segment length (tune::medium_share), which hit every segment
// several times. Each keeps the offset of its next hit from segment to
// segment and marks its hits one by one, so the cost is one
// read-modify-write per hit. Every third hit of a prime falls on an index
// that 3 has eliminated (two in three for the forms of two numbers), so a
// prime is split into the thirds of its hits that 3 leaves, each stepping by
// 3p: a third fewer writes (two thirds fewer for two numbers).
#pragma once
#include <cstdint>

namespace quarvel {

// Words a segment needs after its end: the last round of a prime may OR
// zeros up to two steps of the longest medium step, qmax, past it. Writing
// them there costs less than steering them back inside.
constexpr uint32_t mark_pad_words(uint32_t qmax)
{
    return 2 * qmax / 64 + 2;
}

// The first hits of the thirds x + t*p (t < 3, each stepping by 3p) of each
// entry whose indices are not among the classes mod 3 in dead (ndead of
// them, distinct): 3 - ndead offsets per entry into off, in entry order.
void live_thirds(const uint32_t* p, const uint32_t* x, uint32_t np, const uint32_t* dead,
                 uint32_t ndead, uint32_t* off);

// For each j < np, sets bits off[j], off[j]+q, ... below len in w, with q =
// step * p[j] (step 1: every hit; 3: a third of them), and leaves off[j] at
// the first hit of the next segment (relative to its start). Bit d of dead3
// says that the bits at indices i % 3 == d are set already, as for
// mark_large (large.h): a kernel may leave out the hits there.
void mark_primes(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                 uint32_t step = 1, uint32_t dead3 = 0);

// The same for pairs of thirds: for each j < np, bits a, a+q, ... and b,
// b+q, ... below len, with q = 3 * p[j], a = off[2j] < b = off[2j+1] < a + q;
// both offsets are left at their next hits.
void mark_pairs(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np);

}  // namespace quarvel
