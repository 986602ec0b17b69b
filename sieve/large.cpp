// A large prime has about len/p hits, from one to a few thousand, each in a
// cache line of its own, which the plain loop reaches best: written without
// branches, a missing last hit has to OR a zero into a word of the region
// that a real hit may just have written, and that dependence measured slower
// than the mispredicted end of the loop.
#include "large.h"

#include "cpu.h"
#include "mark.h"

namespace {

QUARVEL_FORCE void large_body(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x,
                              uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j)
        for (uint32_t i = x[j]; i < len; i += p[j])
            set_bit(w, i);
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
