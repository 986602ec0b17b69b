// The marking loops run four hits per round while all four fit (mark.h); a
// prime with no hit in the segment costs one comparison. The loops are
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

FORCE void primes_body(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j)
        off[j] = mark_one(w, len, p[j], off[j]) - len;
}

#ifdef QUARVEL_X86
AVX2_FN void primes_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
    primes_body(w, len, p, off, np);
}
#endif

}  // namespace

void mark_primes(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
#ifdef QUARVEL_X86
    if (cpu_avx2()) {
        primes_avx2(w, len, p, off, np);
        return;
    }
#endif
    primes_body(w, len, p, off, np);
}
