// A large prime has about len/p hits, from one to a few thousand, each in a
// cache line of its own, which the plain loop (mark.h) reaches best: written
// without branches, a missing last hit has to OR a zero into a word of the
// region that a real hit may just have written, and that dependence measured
// slower than the mispredicted end of the loop.
#include "large.h"

#include "dispatch.h"
#include "mark.h"

namespace quarvel {

namespace {

void large_baseline(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np,
                    uint32_t)
{
    mark_large_body(w, len, p, x, np);
}

}  // namespace

void mark_large(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np,
                uint32_t dead3)
{
    static const auto run = pick_kernel(large_baseline, QUARVEL_AVX2_KERNEL(mark_large_avx2),
                                        QUARVEL_AVX512_KERNEL(mark_large_avx512));
    run(w, len, p, x, np, dead3);
}

}  // namespace quarvel
