// The pre-sieve's patterns ORed eight words to a register with AVX-512: the
// same funnel of two neighbouring pattern words as the AVX2 loop, a whole
// cache line of the segment a step.
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include "presieve_body.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

// Vector shifts by 64 give 0, so the s = 0 case needs no care here.
template <int G>
QUARVEL_AVX512 inline void fill_groups_avx512(uint64_t* w, uint32_t nw, const uint64_t* const* a,
                                              const uint32_t* s, bool first)
{
    uint32_t j = 0;
    __m128i cr[G], cl[G];
    for (int g = 0; g < G; ++g) {
        cr[g] = _mm_cvtsi32_si128(int(s[g]));
        cl[g] = _mm_cvtsi32_si128(int(64 - s[g]));
    }
    for (; j + 8 <= nw; j += 8) {
        __m512i acc = first ? _mm512_setzero_si512() : _mm512_loadu_si512(w + j);
        for (int g = 0; g < G; ++g) {
            const __m512i lo = _mm512_loadu_si512(a[g] + j);
            const __m512i hi = _mm512_loadu_si512(a[g] + j + 1);
            acc = _mm512_or_si512(
                acc, _mm512_or_si512(_mm512_srl_epi64(lo, cr[g]), _mm512_sll_epi64(hi, cl[g])));
        }
        _mm512_storeu_si512(w + j, acc);
    }
    fill_groups<G>(w, nw, a, s, first, j);
}

struct avx512_loops {
    template <int G>
    QUARVEL_AVX512 static void fill(uint64_t* w, uint32_t nw, const uint64_t* const* a,
                                    const uint32_t* s, bool first)
    {
        fill_groups_avx512<G>(w, nw, a, s, first);
    }
};

}  // namespace

QUARVEL_AVX512 void presieve_fill_avx512(const sieve_plan& pl, uint32_t count, uint32_t* rd,
                                         uint64_t* w, uint32_t nw)
{
    fill_body<avx512_loops>(pl, count, rd, w, nw);
}

}  // namespace quarvel
#endif
