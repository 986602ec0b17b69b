// The pre-sieve's patterns ORed four words to a register with AVX2.
#include "simd.h"

#ifdef QUARVEL_X86
#include "presieve_body.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

// The same, four words to a register; vector shifts by 64 give 0, so the
// s = 0 case needs no care here.
template <int G>
QUARVEL_AVX2 inline void fill_groups_avx2(uint64_t* w, uint32_t nw, const uint64_t* const* a,
                                          const uint32_t* s, bool first)
{
    uint32_t j = 0;
    __m128i cr[G], cl[G];
    for (int g = 0; g < G; ++g) {
        cr[g] = _mm_cvtsi32_si128(int(s[g]));
        cl[g] = _mm_cvtsi32_si128(int(64 - s[g]));
    }
    for (; j + 4 <= nw; j += 4) {
        __m256i acc = first ? _mm256_setzero_si256()
                            : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
        for (int g = 0; g < G; ++g) {
            __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[g] + j));
            __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[g] + j + 1));
            acc = _mm256_or_si256(
                acc, _mm256_or_si256(_mm256_srl_epi64(lo, cr[g]), _mm256_sll_epi64(hi, cl[g])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + j), acc);
    }
    fill_groups<G>(w, nw, a, s, first, j);
}

struct avx2_loops {
    template <int G>
    QUARVEL_AVX2 static void fill(uint64_t* w, uint32_t nw, const uint64_t* const* a,
                                  const uint32_t* s, bool first)
    {
        fill_groups_avx2<G>(w, nw, a, s, first);
    }
};

}  // namespace

QUARVEL_AVX2 void presieve_fill_avx2(const sieve_plan& pl, uint32_t count, uint32_t* rd,
                                     uint64_t* w, uint32_t nw)
{
    fill_body<avx2_loops>(pl, count, rd, w, nw);
}

}  // namespace quarvel
#endif
