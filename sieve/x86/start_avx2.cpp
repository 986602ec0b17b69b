// The classes' starts for AVX2: Montgomery chains eight primes to a register
// below 2^31, and exact double-precision arithmetic four to a register for
// the wide primes below 2^50; the rest one at a time (modarith.h).
#include "simd.h"

#ifdef QUARVEL_X86
#include "modarith.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

// Eight chains side by side in AVX2 lanes, V registers of them at a time:
// every lane takes the same squarings and halvings (they depend on n alone),
// so the lanes never diverge, and the V registers' chains are independent, so
// the out-of-order core overlaps their multiplies. A Montgomery product needs
// 32x32->64-bit multiplies, which AVX2 has for the even lanes; the odd lanes
// are shifted down, multiplied, and blended back.
QUARVEL_AVX2 inline __m256i redc4(__m256i t, __m256i pi, __m256i pm)  // t * 2^-32, low halves
{
    __m256i m = _mm256_mul_epu32(t, pi);
    return _mm256_srli_epi64(_mm256_add_epi64(t, _mm256_mul_epu32(m, pm)), 32);
}

QUARVEL_AVX2 inline __m256i halve8(__m256i a, __m256i half)  // a * 2^-1 mod p, half = (p+1)/2
{
    const __m256i one = _mm256_set1_epi32(1);
    __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(a, one));
    return _mm256_add_epi32(_mm256_srli_epi32(a, 1), _mm256_and_si256(odd, half));
}

// a mod p in each lane for a below 2^63 and p below 2^31, from a as a
// double (exact: at most 32 significant bits) in each half and its low 32
// bits: the rounded quotient is exact or one too large, so the remainder
// taken in 32 bits is r or r - p, and a quotient below 2^32 keeps it so.
QUARVEL_AVX2 inline __m256i mod8(const __m256d a[2], __m256i alow, __m256i vp)
{
    const __m256d plo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(vp));
    const __m256d phi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(vp, 1));
    const __m256d half_range = _mm256_set1_pd(2147483648.0);
    // The quotients, up to 2^32, pass the signed conversion less 2^31; the
    // top bit puts it back.
    __m256i qlo = _mm256_castsi128_si256(
        _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_floor_pd(_mm256_div_pd(a[0], plo)), half_range)));
    __m128i qhi =
        _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_floor_pd(_mm256_div_pd(a[1], phi)), half_range));
    __m256i q =
        _mm256_xor_si256(_mm256_inserti128_si256(qlo, qhi, 1), _mm256_set1_epi32(int(0x80000000u)));
    __m256i r = _mm256_sub_epi32(alow, _mm256_mullo_epi32(q, vp));
    return _mm256_min_epu32(r, _mm256_add_epi32(r, vp));
}

QUARVEL_AVX2 inline __m256i mod8(__m256d a, __m256i alow, __m256i vp)
{
    const __m256d both[2] = {a, a};
    return mod8(both, alow, vp);
}

// Below 2^30 the squarings may leave their results in [0, 2p): a square of
// such a y stays below p * 2^32, so its reduction is again below 2p, and a
// halving keeps it there; the block brings y into [0, p) once at the end.
template <int V, bool Lazy>
QUARVEL_AVX2 inline void start_block(const uint32_t* p, const chain& ch, uint64_t kc,
                                     const form_desc& f, uint32_t* x, uint32_t* kq)
{
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
    const __m256i zero = _mm256_setzero_si256();
    __m256i vp[V], pinv[V], pinv_odd[V], p_odd[V], half[V], y[V];
    for (int v = 0; v < V; ++v) {
        vp[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * v));
        __m256i inv = vp[v];
        for (int i = 0; i < 4; ++i)
            inv = _mm256_mullo_epi32(inv, _mm256_sub_epi32(two, _mm256_mullo_epi32(vp[v], inv)));
        pinv[v] = _mm256_sub_epi32(zero, inv);
        pinv_odd[v] = _mm256_srli_epi64(pinv[v], 32);
        p_odd[v] = _mm256_srli_epi64(vp[v], 32);
        half[v] = _mm256_srli_epi32(_mm256_add_epi32(vp[v], one), 1);  // (p+1)/2
    }
    for (int v = 0; v < V; ++v) {
        y[v] = one;
        if (ch.j) {
            // redc(2^(32-j)): m = 2^(32-j) * pinv mod 2^32 in each lane.
            __m256i t = _mm256_set1_epi64x(int64_t(uint64_t(1) << (32 - ch.j)));
            __m256i m = _mm256_slli_epi32(pinv[v], 32 - ch.j);
            __m256i me = _mm256_and_si256(m, _mm256_set1_epi64x(0xffffffff));
            __m256i mo = _mm256_srli_epi64(m, 32);
            __m256i re = _mm256_srli_epi64(_mm256_add_epi64(t, _mm256_mul_epu32(me, vp[v])), 32);
            __m256i ro = _mm256_srli_epi64(_mm256_add_epi64(t, _mm256_mul_epu32(mo, p_odd[v])), 32);
            __m256i r = _mm256_blend_epi32(re, _mm256_slli_epi64(ro, 32), 0xaa);
            y[v] = _mm256_min_epu32(r, _mm256_sub_epi32(r, vp[v]));
        }
    }
    for (int b = ch.bits - ch.top - 1; b >= 0; --b) {
        const bool up = (ch.u >> b) & 1;
        for (int v = 0; v < V; ++v) {
            __m256i yo = _mm256_srli_epi64(y[v], 32);
            __m256i re = redc4(_mm256_mul_epu32(y[v], y[v]), pinv[v], vp[v]);
            __m256i ro = redc4(_mm256_mul_epu32(yo, yo), pinv_odd[v], p_odd[v]);
            __m256i r = _mm256_blend_epi32(re, _mm256_slli_epi64(ro, 32), 0xaa);
            if (!Lazy)
                r = _mm256_min_epu32(r, _mm256_sub_epi32(r, vp[v]));
            y[v] = up ? halve8(r, half[v]) : r;
        }
    }
    if (Lazy)
        for (int v = 0; v < V; ++v)
            y[v] = _mm256_min_epu32(y[v], _mm256_sub_epi32(y[v], vp[v]));
    for (int v = 0; v < V; ++v) {
        __m256i kr;
        if (kc < (uint64_t(1) << 32)) {
            kr = _mm256_set1_epi32(int(uint32_t(kc)));
            if (kc >= p[8 * v])
                kr = mod8(_mm256_set1_pd(double(kc)), kr, vp[v]);
        } else {
            // A k past 32 bits in its halves: kc = hi * 2^32 + lo, and
            // kc mod p = (hi mod p) * 2^32 mod p + lo mod p.
            const uint32_t hi = uint32_t(kc >> 32), lo = uint32_t(kc);
            __m256i rh = _mm256_set1_epi32(int(hi));
            if (hi >= p[8 * v])
                rh = mod8(_mm256_set1_pd(double(hi)), rh, vp[v]);
            const __m256d two32 = _mm256_set1_pd(4294967296.0);
            const __m256d shifted[2] = {
                _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(rh)), two32),
                _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(rh, 1)), two32)};
            __m256i rs = mod8(shifted, _mm256_setzero_si256(), vp[v]);
            __m256i rl = _mm256_set1_epi32(int(lo));
            if (lo >= p[8 * v])
                rl = mod8(_mm256_set1_pd(double(lo)), rl, vp[v]);
            __m256i sum = _mm256_add_epi32(rs, rl);
            kr = _mm256_min_epu32(sum, _mm256_sub_epi32(sum, vp[v]));
        }
        __m256i vq = halve8(halve8(kr, half[v]), half[v]);
        uint32_t* xo = x + 8 * v * f.count;
        uint32_t* qo = kq + 8 * v * f.count;
        if (f.count == 1) {
            __m256i r = f.cls[0].neg ? _mm256_sub_epi32(vp[v], y[v]) : y[v];
            if (f.cls[0].half)
                r = halve8(r, half[v]);
            __m256i d = _mm256_sub_epi32(r, kr);
            d = _mm256_min_epu32(d, _mm256_add_epi32(d, vp[v]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(xo), halve8(d, half[v]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(qo), vq);
            continue;
        }
        alignas(32) uint32_t xs[2][8], qs[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(qs), vq);
        for (uint32_t c = 0; c < f.count; ++c) {
            __m256i r = f.cls[c].neg ? _mm256_sub_epi32(vp[v], y[v]) : y[v];
            if (f.cls[c].half)
                r = halve8(r, half[v]);
            __m256i d = _mm256_sub_epi32(r, kr);
            d = _mm256_min_epu32(d, _mm256_add_epi32(d, vp[v]));
            _mm256_store_si256(reinterpret_cast<__m256i*>(xs[c]), halve8(d, half[v]));
        }
        for (uint32_t l = 0; l < 8; ++l)
            for (uint32_t c = 0; c < f.count; ++c) {
                xo[l * f.count + c] = xs[c][l];
                qo[l * f.count + c] = qs[l];
            }
    }
}

constexpr uint32_t lazy_below = uint32_t(1) << 30;

// Whether all n primes from p lie below lim, a power of two.
QUARVEL_AVX2 inline bool below(const uint32_t* p, uint32_t n, uint32_t lim)
{
    uint32_t all = 0;
    for (uint32_t i = 0; i < n; ++i)
        all |= p[i];
    return all < lim;
}

QUARVEL_AVX2 uint32_t start_avx2(const uint32_t* p, uint32_t np, const chain& ch, uint64_t kc,
                                 const form_desc& f, uint32_t* x, uint32_t* kq)
{
    // Eight registers at a time: each squaring waits on three products in a
    // row, and eight independent chains keep the multipliers busy (measured
    // faster than four, despite the registers spilled).
    uint32_t j = 0;
    for (; j + 64 <= np; j += 64) {
        if (below(p + j, 64, lazy_below))
            start_block<8, true>(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
        else
            start_block<8, false>(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
    }
    for (; j + 8 <= np; j += 8)
        start_block<1, false>(p + j, ch, kc, f, x + j * f.count, kq + j * f.count);
    return j;
}

// Wide primes, below 2^50, four to a register in double precision: a*b mod p
// is exact through fused multiply-adds. h = a*b rounded and l = a*b - h (one
// fma) hold the product exactly; q = round(h/p) is the nearest quotient give
// or take a little, so h - q*p (one fma, exact since it is an integer below
// 2^52) plus l is the remainder give or take p. 2^-n comes from the bits of n, a
// squaring for each and a halving (times 2^-1) for each one.
QUARVEL_AVX2 inline __m256d mulmod4(__m256d a, __m256d b, __m256d p, __m256d pinv)
{
    __m256d h = _mm256_mul_pd(a, b);
    __m256d l = _mm256_fmsub_pd(a, b, h);
    __m256d q =
        _mm256_round_pd(_mm256_mul_pd(h, pinv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
    // q is within 7/8 of a*b/p (half from the rounding, at most 3/8 more
    // from the roundings of h, 1/p and their product, for a*b/p below 2^50),
    // so r lies within 7p/8 of zero, and a negative one needs p once.
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, zero, _CMP_LT_OQ), p));
}

QUARVEL_AVX2 inline __m256d halve4(__m256d y, __m256d p)
{
    const __m256d half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
    __m256d odd = _mm256_fnmadd_pd(two, _mm256_floor_pd(_mm256_mul_pd(y, half)), y);
    return _mm256_mul_pd(_mm256_fmadd_pd(odd, p, y), half);
}

// The entries of 32 wide primes from kc below every one of them: 2^-n by
// squarings and halvings in eight registers side by side (each squaring
// waits on its product, so only many independent chains fill the
// multipliers), and the classes from it with the same exact arithmetic.
QUARVEL_AVX2 void wide_entries32(const uint64_t* p, uint32_t n, uint64_t kc, const form_desc& f,
                                 uint64_t* x, uint64_t* kq)
{
    constexpr int V = 8;
    __m256d vp[V], vinv[V], y[V];
    const __m256d one = _mm256_set1_pd(1.0);
    // Exact integers below 2^52 pass to and from their bits through 2^52.
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    const __m256i mbits = _mm256_castpd_si256(magic);
    for (int v = 0; v < V; ++v) {
        __m256i pi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * v));
        vp[v] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(pi, mbits)), magic);
        vinv[v] = _mm256_div_pd(one, vp[v]);
        y[v] = one;
    }
    for (int b = 31 - __builtin_clz(n | 1); b >= 0 && n; --b) {
        const bool up = (n >> b) & 1;
        for (int v = 0; v < V; ++v) {
            y[v] = mulmod4(y[v], y[v], vp[v], vinv[v]);
            if (up)
                y[v] = halve4(y[v], vp[v]);
        }
    }
    const __m256d kr = _mm256_set1_pd(double(kc)), zero = _mm256_setzero_pd();
    alignas(32) uint64_t xs[2][4], qs[4];
    for (int v = 0; v < V; ++v) {
        __m256d q = halve4(halve4(kr, vp[v]), vp[v]);  // kc * 4^-1
        _mm256_store_si256(reinterpret_cast<__m256i*>(qs),
                           _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(q, magic)), mbits));
        for (uint32_t c = 0; c < f.count; ++c) {
            __m256d r = f.cls[c].neg ? _mm256_sub_pd(vp[v], y[v]) : y[v];
            if (f.cls[c].half)
                r = halve4(r, vp[v]);
            __m256d d = _mm256_sub_pd(r, kr);
            d = _mm256_add_pd(d, _mm256_and_pd(_mm256_cmp_pd(d, zero, _CMP_LT_OQ), vp[v]));
            __m256d xv = halve4(d, vp[v]);
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(xs[c]),
                _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(xv, magic)), mbits));
        }
        for (uint32_t l = 0; l < 4; ++l)
            for (uint32_t c = 0; c < f.count; ++c) {
                x[(4 * v + l) * f.count + c] = xs[c][l];
                kq[(4 * v + l) * f.count + c] = qs[l];
            }
    }
}

}  // namespace

QUARVEL_AVX2 void start_entries_avx2(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc,
                                     const form_desc& f, uint32_t* x, uint32_t* kq)
{
    const chain c = make_chain(n, 32, 6);
    start_rest32(p, start_avx2(p, np, c, kc, f, x, kq), np, c, kc, f, x, kq);
}

QUARVEL_AVX2 void start_entries64_avx2(const uint64_t* p, uint32_t np, uint32_t n, uint64_t kc,
                                       const form_desc& f, uint64_t* x, uint64_t* kq)
{
    uint32_t j = 0;
    for (; j + 32 <= np && p[j] > kc && p[j + 31] < (uint64_t(1) << 50); j += 32)
        wide_entries32(p + j, n, kc, f, x + j * f.count, kq + j * f.count);
    start_rest64(p, j, np, make_chain(n, 64, 7), kc, f, x, kq);
}

}  // namespace quarvel
#endif
