// The starts of the 32-bit entries for AVX-512: the Montgomery chains of the
// AVX2 loop (x86/start_avx2.cpp, where the arithmetic is told), sixteen
// primes to a register. The products are 32x32->64-bit ones on the even
// lanes, the odd lanes shifted down, multiplied and blended back; halvings
// add (p+1)/2 under the mask of the odd lanes. The wide primes below 2^50
// take Montgomery chains with radix 2^52 in IFMA's 52-bit products, eight to
// a register, where the processor has IFMA.
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include "modarith.h"
#include "x86/ifma.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

constexpr __mmask16 odd_lanes = 0xaaaa;

// t * 2^-32 on the even lanes, the result in their low halves.
QUARVEL_AVX512 inline __m512i redc8(__m512i t, __m512i pi, __m512i pm)
{
    const __m512i m = _mm512_mul_epu32(t, pi);
    return _mm512_srli_epi64(_mm512_add_epi64(t, _mm512_mul_epu32(m, pm)), 32);
}

// a * 2^-1 mod p, with half = (p+1)/2.
QUARVEL_AVX512 inline __m512i halve16(__m512i a, __m512i half)
{
    const __m512i h = _mm512_srli_epi32(a, 1);
    return _mm512_mask_add_epi32(h, _mm512_test_epi32_mask(a, _mm512_set1_epi32(1)), h, half);
}

// a mod p in each lane for a below 2^63 and p below 2^31, from a as a
// double (exact: at most 32 significant bits) in each half and its low 32
// bits: the rounded quotient (below 2^32) is exact or one too large, so the
// remainder taken in 32 bits is r or r - p.
QUARVEL_AVX512 inline __m512i mod16(const __m512d a[2], __m512i alow, __m512i vp)
{
    const __m512d plo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(vp));
    const __m512d phi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(vp, 1));
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    const __m256i qlo = _mm512_cvttpd_epu32(_mm512_roundscale_pd(_mm512_div_pd(a[0], plo), down));
    const __m256i qhi = _mm512_cvttpd_epu32(_mm512_roundscale_pd(_mm512_div_pd(a[1], phi), down));
    const __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(qlo), qhi, 1);
    const __m512i r = _mm512_sub_epi32(alow, _mm512_mullo_epi32(q, vp));
    return _mm512_min_epu32(r, _mm512_add_epi32(r, vp));
}

QUARVEL_AVX512 inline __m512i mod16(__m512d a, __m512i alow, __m512i vp)
{
    const __m512d both[2] = {a, a};
    return mod16(both, alow, vp);
}

// Below 2^30 the squarings may leave their results in [0, 2p) (see the AVX2
// loop); the block brings y into [0, p) once at the end.
template <int V, bool Lazy>
QUARVEL_AVX512 inline void start_block(const uint32_t* p, const chain& ch, uint64_t kc,
                                       const form_desc& f, uint32_t* x, uint32_t* kq)
{
    const __m512i one = _mm512_set1_epi32(1), two = _mm512_set1_epi32(2);
    const __m512i zero = _mm512_setzero_si512();
    __m512i vp[V], pinv[V], pinv_odd[V], p_odd[V], half[V], y[V];
    for (int v = 0; v < V; ++v) {
        vp[v] = _mm512_loadu_si512(p + 16 * v);
        __m512i inv = vp[v];
        for (int i = 0; i < 4; ++i)
            inv = _mm512_mullo_epi32(inv, _mm512_sub_epi32(two, _mm512_mullo_epi32(vp[v], inv)));
        pinv[v] = _mm512_sub_epi32(zero, inv);
        pinv_odd[v] = _mm512_srli_epi64(pinv[v], 32);
        p_odd[v] = _mm512_srli_epi64(vp[v], 32);
        half[v] = _mm512_srli_epi32(_mm512_add_epi32(vp[v], one), 1);
    }
    for (int v = 0; v < V; ++v) {
        y[v] = one;
        if (ch.j) {
            // redc(2^(32-j)): m = 2^(32-j) * pinv mod 2^32 in each lane.
            const __m512i t = _mm512_set1_epi64(int64_t(uint64_t(1) << (32 - ch.j)));
            const __m512i m = _mm512_slli_epi32(pinv[v], 32 - ch.j);
            const __m512i me = _mm512_and_si512(m, _mm512_set1_epi64(0xffffffff));
            const __m512i mo = _mm512_srli_epi64(m, 32);
            const __m512i re =
                _mm512_srli_epi64(_mm512_add_epi64(t, _mm512_mul_epu32(me, vp[v])), 32);
            const __m512i ro =
                _mm512_srli_epi64(_mm512_add_epi64(t, _mm512_mul_epu32(mo, p_odd[v])), 32);
            const __m512i r = _mm512_mask_blend_epi32(odd_lanes, re, _mm512_slli_epi64(ro, 32));
            y[v] = _mm512_min_epu32(r, _mm512_sub_epi32(r, vp[v]));
        }
    }
    for (int b = ch.bits - ch.top - 1; b >= 0; --b) {
        const bool up = (ch.u >> b) & 1;
        for (int v = 0; v < V; ++v) {
            const __m512i yo = _mm512_srli_epi64(y[v], 32);
            const __m512i re = redc8(_mm512_mul_epu32(y[v], y[v]), pinv[v], vp[v]);
            const __m512i ro = redc8(_mm512_mul_epu32(yo, yo), pinv_odd[v], p_odd[v]);
            __m512i r = _mm512_mask_blend_epi32(odd_lanes, re, _mm512_slli_epi64(ro, 32));
            if (!Lazy)
                r = _mm512_min_epu32(r, _mm512_sub_epi32(r, vp[v]));
            y[v] = up ? halve16(r, half[v]) : r;
        }
    }
    if (Lazy)
        for (int v = 0; v < V; ++v)
            y[v] = _mm512_min_epu32(y[v], _mm512_sub_epi32(y[v], vp[v]));
    for (int v = 0; v < V; ++v) {
        __m512i kr;
        if (kc < (uint64_t(1) << 32)) {
            kr = _mm512_set1_epi32(int(uint32_t(kc)));
            if (kc >= p[16 * v])
                kr = mod16(_mm512_set1_pd(double(kc)), kr, vp[v]);
        } else {
            // A k past 32 bits in its halves: kc = hi * 2^32 + lo, and
            // kc mod p = (hi mod p) * 2^32 mod p + lo mod p.
            const uint32_t hi = uint32_t(kc >> 32), lo = uint32_t(kc);
            __m512i rh = _mm512_set1_epi32(int(hi));
            if (hi >= p[16 * v])
                rh = mod16(_mm512_set1_pd(double(hi)), rh, vp[v]);
            const __m512d two32 = _mm512_set1_pd(4294967296.0);
            const __m512d shifted[2] = {
                _mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(rh)), two32),
                _mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(rh, 1)), two32)};
            const __m512i rs = mod16(shifted, _mm512_setzero_si512(), vp[v]);
            __m512i rl = _mm512_set1_epi32(int(lo));
            if (lo >= p[16 * v])
                rl = mod16(_mm512_set1_pd(double(lo)), rl, vp[v]);
            const __m512i sum = _mm512_add_epi32(rs, rl);
            kr = _mm512_min_epu32(sum, _mm512_sub_epi32(sum, vp[v]));
        }
        const __m512i vq = halve16(halve16(kr, half[v]), half[v]);
        uint32_t* xo = x + 16 * v * f.count;
        uint32_t* qo = kq + 16 * v * f.count;
        alignas(64) uint32_t xs[2][16], qs[16];
        for (uint32_t c = 0; c < f.count; ++c) {
            __m512i r = f.cls[c].neg ? _mm512_sub_epi32(vp[v], y[v]) : y[v];
            if (f.cls[c].half)
                r = halve16(r, half[v]);
            __m512i d = _mm512_sub_epi32(r, kr);
            d = _mm512_min_epu32(d, _mm512_add_epi32(d, vp[v]));
            if (f.count == 1) {
                _mm512_storeu_si512(xo, halve16(d, half[v]));
                _mm512_storeu_si512(qo, vq);
            } else {
                _mm512_store_si512(xs[c], halve16(d, half[v]));
            }
        }
        if (f.count == 1)
            continue;
        _mm512_store_si512(qs, vq);
        for (uint32_t l = 0; l < 16; ++l)
            for (uint32_t c = 0; c < f.count; ++c) {
                xo[l * f.count + c] = xs[c][l];
                qo[l * f.count + c] = qs[l];
            }
    }
}

// Whether all n primes from p lie below 2^30.
inline bool lazy(const uint32_t* p, uint32_t n)
{
    uint32_t all = 0;
    for (uint32_t i = 0; i < n; ++i)
        all |= p[i];
    return all < (uint32_t(1) << 30);
}

// The entries of 32 wide primes (below 2^50, each above kc): four registers
// of eight chains side by side, as each product waits on the one before.
QUARVEL_AVX512_IFMA void wide_entries32(const uint64_t* p, const chain52& ch, uint64_t kc,
                                        const form_desc& f, uint64_t* x, uint64_t* kq)
{
    constexpr int V = 4;
    const __m512i one = _mm512_set1_epi64(1);
    __m512i vp[V], pinv[V], half[V], y[V];
    for (int v = 0; v < V; ++v) {
        vp[v] = _mm512_loadu_si512(p + 8 * v);
        half[v] = _mm512_srli_epi64(_mm512_add_epi64(vp[v], one), 1);
    }
    half_power52(ch, vp, pinv, y);
    const __m512i kr = _mm512_set1_epi64(int64_t(kc));
    alignas(64) uint64_t xs[2][8];
    for (int v = 0; v < V; ++v) {
        const __m512i t = y[v];  // 2^-n in [0, p)
        const __m512i q = halve8(halve8(kr, half[v]), half[v]);  // kc * 4^-1, kc < p
        for (uint32_t c = 0; c < f.count; ++c) {
            __m512i r = f.cls[c].neg ? _mm512_sub_epi64(vp[v], t) : t;  // p stands for 0
            if (f.cls[c].half)
                r = halve8(r, half[v]);
            __m512i d = _mm512_sub_epi64(r, kr);  // r <= p and 0 < kr < p
            d = _mm512_min_epu64(d, _mm512_add_epi64(d, vp[v]));
            _mm512_store_si512(xs[c], halve8(d, half[v]));
        }
        if (f.count == 1) {
            _mm512_storeu_si512(x + 8 * v, _mm512_load_si512(xs[0]));
            _mm512_storeu_si512(kq + 8 * v, q);
            continue;
        }
        alignas(64) uint64_t qs[8];
        _mm512_store_si512(qs, q);
        for (uint32_t l = 0; l < 8; ++l)
            for (uint32_t c = 0; c < f.count; ++c) {
                x[(8 * v + l) * f.count + c] = xs[c][l];
                kq[(8 * v + l) * f.count + c] = qs[l];
            }
    }
}

}  // namespace

QUARVEL_AVX512_IFMA void start_entries64_avx512(const uint64_t* p, uint32_t np, uint32_t n,
                                                uint64_t kc, const form_desc& f, uint64_t* x,
                                                uint64_t* kq)
{
    const chain52 ch = make_chain52(n);
    uint32_t j = 0;
    for (; j + 32 <= np && p[j] > kc && p[j + 31] < (uint64_t(1) << 50); j += 32)
        wide_entries32(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
    start_rest64(p, j, np, make_chain(n, 64, 7), kc, f, x, kq);
}

QUARVEL_AVX512 void start_entries_avx512(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc,
                                         const form_desc& f, uint32_t* x, uint32_t* kq)
{
    // Four registers at a time: each squaring waits on three products in a
    // row, and four independent chains of sixteen lanes keep the multipliers
    // busy without spilling registers.
    const chain ch = make_chain(n, 32, 6);
    uint32_t j = 0;
    for (; j + 64 <= np; j += 64) {
        if (lazy(p + j, 64))
            start_block<4, true>(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
        else
            start_block<4, false>(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
    }
    for (; j + 16 <= np; j += 16)
        start_block<1, false>(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
    start_rest32(p, j, np, ch, kc, f, x, kq);
}

}  // namespace quarvel
#endif
