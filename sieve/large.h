// Stage 2, the large primes: from the medium primes' bound up to the length
// of a region, so that each hits a segment a few times at most but the region
// at least once. Those with several hits in a window of segments mark it
// with the medium primes' loop while it is in the second-level cache (the
// engine keeps their offsets); once stages 0 and 1 have passed every segment
// of an exponent, each other large prime marks its hits straight into the
// region's words, which the region's length keeps within the last-level
// cache. A bucket sieve (each prime waiting for the segment of its next hit)
// marks in the first-level cache instead, but writes and reads eight bytes a
// hit, which measured slower here and took more memory than the region's
// words.
#pragma once
#include <cstdint>

namespace quarvel {

// For each j < np, sets bits x[j], x[j]+p[j], ... below len in w; nothing is
// written past the len bits. Bit d of dead3 (d < 3) says that the bits of w
// at indices i with i % 3 == d are set already (3 divides their numbers), so
// that a kernel may leave those hits out: a third of the writes, or two
// thirds for the forms of two numbers.
void mark_large(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np,
                uint32_t dead3 = 0);

}  // namespace quarvel
