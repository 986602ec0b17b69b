// The region loops for AVX2: the step of the classes, which the compiler
// turns into eight lanes at a time; the count with the processor's own
// popcount; and the one-word region's medium entries eight to a register.
#include "simd.h"

#ifdef QUARVEL_X86
#include "words_body.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

QUARVEL_AVX2 QUARVEL_FORCE uint64_t bits_avx2(uint32_t* x, const uint32_t* m, const uint32_t* kq,
                                              uint32_t n)
{
    // A variable shift by 64 or more gives 0, which is the "no hit" case.
    const __m256i one = _mm256_set1_epi64x(1), lsb = _mm256_set1_epi32(1);
    __m256i va = _mm256_setzero_si256();
    uint32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
        __m256i vm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + j));
        __m256i vq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kq + j));
        __m256i lo = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(vx));
        __m256i hi = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(vx, 1));
        va = _mm256_or_si256(va, _mm256_sllv_epi64(one, lo));
        va = _mm256_or_si256(va, _mm256_sllv_epi64(one, hi));
        // next_class: halve, subtract kq, and add m back when that wrapped
        // (the smaller of the two is the right one).
        __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(vx, lsb), lsb);
        __m256i h = _mm256_srli_epi32(_mm256_add_epi32(vx, _mm256_and_si256(vm, odd)), 1);
        __m256i d = _mm256_sub_epi32(h, vq);
        vx = _mm256_min_epu32(d, _mm256_add_epi32(d, vm));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j), vx);
    }
    __m128i v2 = _mm_or_si128(_mm256_castsi256_si128(va), _mm256_extracti128_si256(va, 1));
    uint64_t acc = uint64_t(_mm_cvtsi128_si64(v2)) | uint64_t(_mm_extract_epi64(v2, 1));
    return bits_base(x, m, kq, n, j, acc);
}

struct avx2_words {
    QUARVEL_AVX2 static uint64_t bits(uint32_t* x, const uint32_t* m, const uint32_t* kq,
                                      uint32_t n)
    {
        return bits_avx2(x, m, kq, n);
    }
};

}  // namespace

QUARVEL_AVX2 void step_classes_avx2(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
{
    step_body(x, m, kq, n);
}

QUARVEL_AVX2 uint32_t count_clear_avx2(uint64_t* w, uint32_t len)
{
    return count_words(w, len);
}

QUARVEL_AVX2 void sieve_words_avx2(const word_region& r)
{
    words_body<avx2_words>(r);
}

}  // namespace quarvel
#endif
