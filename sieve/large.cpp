// A large prime has about len/p hits, from one to a few hundred: after the
// rounds of four (mark.h) the last up to three hits are written without
// branches, so that the loop's end is not mispredicted once per prime; a
// missing one ORs a zero into the word of the prime's first hit, which lies
// inside the region, where the padding of a segment would be too short.
#include "large.h"

#include "cpu.h"
#include "mark.h"

namespace {

QUARVEL_FORCE void large_body(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x,
                              uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j) {
        const uint32_t q = p[j];
        uint32_t i = mark_rounds(w, len, q, x[j]);
        if (i >= len)
            continue;
        bool c1 = i + q < len, c2 = i + 2 * q < len;
        set_bit(w, i);
        set_bit_if(w, c1 ? i + q : i, c1);
        set_bit_if(w, c2 ? i + 2 * q : i, c2);
    }
}

#ifdef QUARVEL_X86
AVX2_FN void large_avx2(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x,
                        uint32_t np)
{
    large_body(w, len, p, x, np);
}
#endif

}  // namespace

void mark_large(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np)
{
#ifdef QUARVEL_X86
    if (cpu_avx2()) {
        large_avx2(w, len, p, x, np);
        return;
    }
#endif
    large_body(w, len, p, x, np);
}
