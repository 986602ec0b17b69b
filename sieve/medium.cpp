// The marking loops run four hits per round while all four fit (mark.h), or
// two thirds of a prime in turns; a prime with no hit in the segment costs
// one comparison. The loops are
// compiled twice, for any x86-64 and for one with BMI2, whose shifts by a
// register are single instructions.
#include "medium.h"

#include "cpu.h"
#include "mark.h"

namespace {

#define FORCE QUARVEL_FORCE

FORCE uint32_t mark_one(uint64_t* w, uint32_t len, uint32_t q, uint32_t i)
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
FORCE void pairs_body(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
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

#ifdef QUARVEL_X86
AVX2_FN void pairs_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
    pairs_body(w, len, p, off, np);
}
#endif

// Each entry's hits every step * p[j]: every hit, or every third.
FORCE void primes_body(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                       uint32_t step)
{
    for (uint32_t j = 0; j < np; ++j)
        off[j] = mark_one(w, len, step * p[j], off[j]) - len;
}

#ifdef QUARVEL_X86
AVX2_FN void primes_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                         uint32_t step)
{
    primes_body(w, len, p, off, np, step);
}
#endif

}  // namespace

void live_thirds(const uint32_t* p, const uint32_t* x, uint32_t np, const uint32_t* dead,
                 uint32_t ndead, uint32_t* off)
{
    for (uint32_t j = 0; j < np; ++j) {
        const uint32_t r = x[j] % 3, s = p[j] % 3;
        for (uint32_t t = 0; t < 3; ++t) {
            const uint32_t cls = (r + t * s) % 3;
            if (cls != dead[0] && (ndead < 2 || cls != dead[1]))
                *off++ = x[j] + t * p[j];
        }
    }
}

void mark_pairs(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
#ifdef QUARVEL_X86
    if (cpu_avx2()) {
        pairs_avx2(w, len, p, off, np);
        return;
    }
#endif
    pairs_body(w, len, p, off, np);
}

void mark_primes(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                 uint32_t step)
{
#ifdef QUARVEL_X86
    if (cpu_avx2()) {
        primes_avx2(w, len, p, off, np, step);
        return;
    }
#endif
    primes_body(w, len, p, off, np, step);
}
