// The large and window primes' marking for AVX-512. Each prime of these
// stages has from one to a few dozen hits in what it marks, a count that
// differs from prime to prime, so a loop per prime ends on a mispredicted
// branch about once per prime. Here sixteen neighbouring primes (whose
// counts differ by one at most, mostly) step together: each round packs the
// hits of the lanes still inside into a buffer, and the buffer's bits are
// set by one plain loop, whose end is predicted. The bits set are the same,
// only their order differs.
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include "mark.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

// Hits a prime may have in what it marks for the plain loop to keep it.
constexpr uint32_t many_hits = 24;
// And for the medium primes' thirds (mark_pairs, mark_primes by 3p), per
// third.
constexpr uint32_t few_pair_hits = 8;

// Hits waiting to be set: a round adds sixteen at most.
struct mark_buffer {
    static constexpr uint32_t cap = 2048;
    alignas(64) uint32_t at[cap + 16];
    uint32_t n = 0;
};

QUARVEL_AVX512 inline void set_buffered(uint64_t* w, mark_buffer& b)
{
    for (uint32_t i = 0; i < b.n; ++i)
        set_bit(w, b.at[i]);
    b.n = 0;
}

// The lanes whose index i is a multiple of 3 once a is added (i + a stays
// below 2^32): then i * 3^-1 mod 2^32 = (i + a) / 3 - a * 3^-1 lies at most
// 0x55555555 above -a * 3^-1.
QUARVEL_AVX512 inline __mmask16 thirds_lanes(__m512i i, __m512i a)
{
    const __m512i q =
        _mm512_mullo_epi32(_mm512_add_epi32(i, a), _mm512_set1_epi32(int(0xaaaaaaab)));
    return _mm512_cmple_epu32_mask(q, _mm512_set1_epi32(0x55555555));
}

// Which indices 3 has eliminated: up to two residues, as the additions that
// make them multiples of 3 (a residue d needs 3 - d, or 0).
struct dead_thirds {
    __m512i add[2];
    uint32_t n = 0;
};

QUARVEL_AVX512 inline dead_thirds thirds_of(uint32_t dead3)
{
    dead_thirds t;
    for (uint32_t d = 0; d < 3; ++d)
        if (dead3 >> d & 1)
            t.add[t.n++] = _mm512_set1_epi32(int((3 - d) % 3));
    return t;
}

QUARVEL_AVX512 inline __mmask16 dead_lanes(__m512i i, const dead_thirds& t)
{
    __mmask16 dead = 0;
    for (uint32_t d = 0; d < t.n; ++d)
        dead |= thirds_lanes(i, t.add[d]);
    return dead;
}

// The hits i, i+q, ... below len of sixteen lanes into the buffer (setting
// it first when it might not take them), but those on indices whose bits t
// says are set already; the lanes are left at their first hit from len on.
// i + q stays within 32 bits, as in the plain loop.
QUARVEL_AVX512 inline __m512i buffer_lanes(uint64_t* w, __m512i i, __m512i q, __m512i vlen,
                                           mark_buffer& b, const dead_thirds& t)
{
    __mmask16 live = _mm512_cmplt_epu32_mask(i, vlen);
    while (live) {
        if (b.n > mark_buffer::cap - 16)
            set_buffered(w, b);
        const __mmask16 mark = live & ~dead_lanes(i, t);
        _mm512_storeu_si512(b.at + b.n, _mm512_maskz_compress_epi32(mark, i));
        b.n += uint32_t(__builtin_popcount(_cvtmask16_u32(mark)));
        i = _mm512_mask_add_epi32(i, live, i, q);
        live = _mm512_mask_cmplt_epu32_mask(live, i, vlen);
    }
    return i;
}

}  // namespace

QUARVEL_AVX512 void mark_large_avx512(uint64_t* w, uint32_t len, const uint32_t* p,
                                      const uint32_t* x, uint32_t np, uint32_t dead3)
{
    mark_buffer b;
    const __m512i vlen = _mm512_set1_epi32(int(len));
    const dead_thirds t = thirds_of(dead3);
    uint32_t j = 0;
    for (; j + 16 <= np; j += 16)
        buffer_lanes(w, _mm512_loadu_si512(x + j), _mm512_loadu_si512(p + j), vlen, b, t);
    set_buffered(w, b);
    mark_large_body(w, len, p + j, x + j, np - j);
}

QUARVEL_AVX512 void mark_primes_avx512(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off,
                                       uint32_t np, uint32_t step, uint32_t dead3)
{
    // Primes with many hits each (the medium ones in a segment) end their
    // loops seldom enough, and mark faster unrolled by four: they keep the
    // plain loop. The primes increase.
    uint32_t j = 0;
    const uint32_t many = step == 1 ? many_hits : few_pair_hits;
    while (j < np && uint64_t(step) * p[j] * many < len)
        ++j;
    mark_primes_body(w, len, p, off, j, step);
    mark_buffer b;
    const __m512i vlen = _mm512_set1_epi32(int(len));
    const __m512i vstep = _mm512_set1_epi32(int(step));
    const dead_thirds t = thirds_of(dead3);
    for (; j + 16 <= np; j += 16) {
        const __m512i q = _mm512_mullo_epi32(_mm512_loadu_si512(p + j), vstep);
        const __m512i next = buffer_lanes(w, _mm512_loadu_si512(off + j), q, vlen, b, t);
        _mm512_storeu_si512(off + j, _mm512_sub_epi32(next, vlen));
    }
    set_buffered(w, b);
    mark_primes_body(w, len, p + j, off + j, np - j, step);
}

QUARVEL_AVX512 void mark_pairs_avx512(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off,
                                      uint32_t np)
{
    // The pairs with many hits keep the plain loop, as in mark_primes; the
    // packing pays for pairs of fewer hits only (a dozen or two a third
    // measured slower at the table's depth).
    uint32_t j = 0;
    while (j < np && uint64_t(3) * p[j] * few_pair_hits < len)
        ++j;
    mark_pairs_body(w, len, p, off, j);
    mark_buffer b;
    const __m512i vlen = _mm512_set1_epi32(int(len));
    // Each prime twice, for the two thirds side by side in off.
    const __m512i twice = _mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    const dead_thirds none{};
    for (; j + 8 <= np; j += 8) {
        const __m512i vp = _mm512_permutexvar_epi32(
            twice,
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j))));
        const __m512i q = _mm512_add_epi32(vp, _mm512_add_epi32(vp, vp));
        __m512i next = _mm512_sub_epi32(
            buffer_lanes(w, _mm512_loadu_si512(off + 2 * j), q, vlen, b, none), vlen);
        // Each pair in order again, the smaller first: a third that took
        // one more hit than its partner has passed it.
        const __m512i other = _mm512_shuffle_epi32(next, _MM_PERM_CDAB);
        next = _mm512_mask_blend_epi32(0xaaaa, _mm512_min_epu32(next, other),
                                       _mm512_max_epu32(next, other));
        _mm512_storeu_si512(off + 2 * j, next);
    }
    set_buffered(w, b);
    mark_pairs_body(w, len, p + j, off + 2 * j, np - j);
}

}  // namespace quarvel
#endif
