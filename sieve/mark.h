// The marking loops of the stages that mark hits one by one (medium and
// large), inlined into each version of them: the baseline one in medium.cpp
// and large.cpp and the one for AVX2 (x86/mark_avx2.cpp), whose shifts by a
// register are single BMI2 instructions.
#pragma once
#include <cstdint>

#include "simd.h"

namespace quarvel {

QUARVEL_FORCE void set_bit(uint64_t* w, uint32_t i)
{
    w[i >> 6] |= uint64_t(1) << (i & 63);
}

QUARVEL_FORCE void set_bit_if(uint64_t* w, uint32_t i, bool c)
{
    w[i >> 6] |= uint64_t(c) << (i & 63);
}

// Marks i, i+q, ... four hits a round while all four lie below len, which
// keeps the loop branch off the critical path for the smaller primes; returns
// the first hit left, with at most three below len.
QUARVEL_FORCE uint32_t mark_rounds(uint64_t* w, uint32_t len, uint32_t q, uint32_t i)
{
    if (len > 3 * q) {
        uint32_t lim = len - 3 * q;
        for (; i < lim; i += 4 * q) {
            set_bit(w, i);
            set_bit(w, i + q);
            set_bit(w, i + 2 * q);
            set_bit(w, i + 3 * q);
        }
    }
    return i;
}

// One prime's hits from i, every q: four a round (mark_rounds) while all four
// fit, the last few without a branch; a prime with no hit in the segment
// costs one comparison.
QUARVEL_FORCE uint32_t mark_one(uint64_t* w, uint32_t len, uint32_t q, uint32_t i)
{
    i = mark_rounds(w, len, q, i);
    if (i >= len)
        return i;
    // At most three hits are left (i + 3q >= len). Writing them without
    // branches avoids a mispredicted loop exit per prime and segment; a
    // missing hit ORs a zero, at worst into the padding after the segment.
    bool c1 = i + q < len, c2 = i + 2 * q < len;
    set_bit(w, i);
    set_bit_if(w, i + q, c1);
    set_bit_if(w, i + 2 * q, c2);
    return i + q * (1 + c1 + c2);
}

// Two thirds of one entry, a < b < a + s (both step s = 3p): marked in
// turns, one loop for both, two rounds at a time while both fit. a may take
// one more hit than b, and then passes it: the pair is kept in order by
// swapping.
QUARVEL_FORCE void mark_pairs_body(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off,
                                   uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j) {
        const uint32_t s = 3 * p[j];
        uint32_t a = off[2 * j], b = off[2 * j + 1];
        if (len > s)
            for (const uint32_t lim = len - s; b < lim; a += 2 * s, b += 2 * s) {
                set_bit(w, a);
                set_bit(w, b);
                set_bit(w, a + s);
                set_bit(w, b + s);
            }
        for (; b < len; a += s, b += s) {
            set_bit(w, a);
            set_bit(w, b);
        }
        const bool more = a < len;
        set_bit_if(w, a, more);
        off[2 * j] = (more ? b : a) - len;
        off[2 * j + 1] = (more ? a + s : b) - len;
    }
}

// Each entry's hits every step * p[j]: every hit, or every third.
QUARVEL_FORCE void mark_primes_body(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off,
                                    uint32_t np, uint32_t step)
{
    for (uint32_t j = 0; j < np; ++j)
        off[j] = mark_one(w, len, step * p[j], off[j]) - len;
}

// Each entry's hits x[j], x[j] + p[j], ... below len: the large primes' loop.
QUARVEL_FORCE void mark_large_body(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x,
                                   uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j)
        for (uint32_t i = x[j]; i < len; i += p[j])
            set_bit(w, i);
}

}  // namespace quarvel
