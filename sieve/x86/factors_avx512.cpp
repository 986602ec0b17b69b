// The dense primes' walk over a row (factors_body.h) for AVX-512: sixteen
// entries at a time, each lane stepping its own class, the row's words
// gathered and the lanes that land on a set bit compressed into the finds,
// with no branch on a hit. Entries come in increasing primes, so the lanes
// of a register take about as many steps each.
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include "x86/kernels.h"

namespace quarvel {

QUARVEL_AVX512 void dense_walk_avx512(const uint32_t* x, const uint32_t* m, uint32_t nent,
                                      uint32_t odd, const uint64_t* row, uint32_t ncand,
                                      dense_finds& f)
{
    const __m512i vn = _mm512_set1_epi32(int(ncand)), one = _mm512_set1_epi32(1);
    const __m512i lane_class = _mm512_and_si512(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        _mm512_set1_epi32(int(odd)));
    const __m512i low5 = _mm512_set1_epi32(31);
    for (uint32_t j0 = 0; j0 < nent; j0 += 16) {
        // The register's classes alternate as j does: j0 is a multiple of 16.
        const __mmask16 have =
            nent - j0 >= 16 ? __mmask16(0xffff) : __mmask16((1u << (nent - j0)) - 1);
        __m512i vx = _mm512_maskz_loadu_epi32(have, x + j0);
        const __m512i vm = _mm512_maskz_loadu_epi32(have, m + j0);
        const __m512i noted = _mm512_or_si512(_mm512_slli_epi32(vm, 1), lane_class);
        __mmask16 live = _mm512_mask_cmplt_epu32_mask(have, vx, vn);
        while (live) {
            finds_room(f, 16);
            const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live,
                                                              _mm512_srli_epi32(vx, 5), row, 4);
            const __m512i bit = _mm512_sllv_epi32(one, _mm512_and_si512(vx, low5));
            const __mmask16 hit = _mm512_mask_test_epi32_mask(live, words, bit);
            _mm512_mask_compressstoreu_epi32(f.at.data() + f.n, hit, vx);
            _mm512_mask_compressstoreu_epi32(f.noted.data() + f.n, hit, noted);
            f.n += uint32_t(__builtin_popcount(hit));
            vx = _mm512_mask_add_epi32(vx, live, vx, vm);
            live = _mm512_mask_cmplt_epu32_mask(live, vx, vn);
        }
    }
}

}  // namespace quarvel

#endif
