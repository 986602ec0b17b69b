// The far primes (from 2^31 to 2^50, many times longer than the k range) in
// one pass for AVX-512 with IFMA: each register of eight primes runs its
// chain for 2^-n at the block's first exponent (x86/ifma.h), turns it into
// the classes of k the form eliminates, and steps those classes through the
// block's exponents in windows (see x86/sparse_avx512.cpp), all in the
// registers. The two-step way (start_entries64, then sparse_steps64) stores
// each prime's class of the index and its constant, reads them back, and
// computes p's inverse and the class of k once more; here none of that is
// done, the chains run eight registers side by side where the starts ran
// four, and a window spans as many exponents as keep k * 2^w below p.
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include <algorithm>

#include "sparse.h"
#include "x86/ifma.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

// Primes a block's chains run side by side: eight registers, so that the
// multiply-adds of one squaring overlap those of the others.
constexpr int chains = 8;
constexpr uint32_t block_primes = 8 * chains;

// Windows shorter than this leave to the two-step way, whose branch-free
// keeping of the hits suits primes that hit often.
constexpr uint32_t far_least_window = 10;

// The widest window whose k * 2^j (k <= kmax, j < w) stay below p, at most
// 31 (m is taken from 32-bit products), from the window `from` of a smaller
// prime on: the primes increase, and the window with them, seldom.
inline uint32_t far_window(uint64_t p, uint64_t kmax, uint32_t from)
{
    uint32_t w = from;
    while (w < 31 && kmax <= ((p - 1) >> (w + 1)))
        ++w;
    return w;
}

// The window steps of n registers of classes r (residues of k, below p),
// register i's prime being p[i] (from the block's primes, with pinv its
// -p^-1 mod 2^52): at each window, a lane whose residue is k * 2^j with j
// inside the window and k in the range is a hit at exponent e0 + j (the
// residue of k * 2^(n+j) is then -1 or 1 as the form asks); then every
// residue is multiplied by 2^-w by a Montgomery step with radix 2^w.
//
// The test needs no shift by j: with z = x & -x = 2^j (the odd part of x
// being k), j < len is x mod 2^len != 0, and kc <= k <= kmax is
// kc * z <= x < (kmax + 1) * z, products below p where j < w. The step is
// (x + m p) / 2^w for m = x (-p^-1) mod 2^w, below 2^w p; its product m p
// (up to 81 bits) is taken as IFMA's low and high 52-bit halves, so that no
// bound on p * 2^w beyond p < 2^50 is needed. The last window's step would
// serve no exponent and is left out. Hits are rare this far out, so one
// branch a register skips the keeping.
template <int N, bool from_one>
QUARVEL_AVX512_IFMA inline void far_windows(__m512i* r, const __m512i* vp, const __m512i* pinv,
                                            uint32_t w, uint32_t nexp, uint64_t kc, uint64_t kmax,
                                            hit_set& out)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i mask = _mm512_set1_epi64(int64_t((uint64_t(1) << w) - 1));
    const __m512i vklo = _mm512_set1_epi64(int64_t(kc));
    const __m512i vkhi = _mm512_set1_epi64(int64_t(kmax + 1));
    const __m128i sw = _mm_cvtsi32_si128(int(w));
    const __m128i sup = _mm_cvtsi32_si128(int(52 - w));
    __m512i mu[N];
    for (int i = 0; i < N; ++i)
        mu[i] = _mm512_and_si512(pinv[i], mask);  // -p^-1 mod 2^w
    for (uint32_t e0 = 0;; e0 += w) {
        const uint32_t len = std::min(w, nexp - e0);
        const __m512i inside = _mm512_set1_epi64(int64_t((uint64_t(1) << len) - 1));
        const bool last = e0 + w >= nexp;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const __m512i x = r[i];
            const __m512i z = _mm512_and_si512(x, _mm512_sub_epi64(zero, x));
            __mmask8 hit = _mm512_mask_cmplt_epu64_mask(_mm512_test_epi64_mask(x, inside), x,
                                                        _mm512_madd52lo_epu64(zero, z, vkhi));
            if (!from_one)
                hit = _mm512_mask_cmpge_epu64_mask(hit, x, _mm512_madd52lo_epu64(zero, z, vklo));
            if (__builtin_expect(hit != 0, 0)) {
                alignas(64) uint64_t xs[8];
                _mm512_store_si512(xs, x);
                for (uint32_t l = 0; l < 8; ++l)
                    if (hit >> l & 1) {
                        const int j = __builtin_ctzll(xs[l]);
                        keep_hit(out, e0 + uint32_t(j), uint32_t(((xs[l] >> j) - kc) / 2));
                    }
            }
            if (last)
                continue;
            const __m512i m = _mm512_and_si512(_mm512_mul_epu32(x, mu[i]), mask);
            const __m512i low = _mm512_madd52lo_epu64(x, m, vp[i]);
            const __m512i high = _mm512_madd52hi_epu64(zero, m, vp[i]);
            r[i] = _mm512_add_epi64(_mm512_srl_epi64(low, sw), _mm512_sll_epi64(high, sup));
        }
        if (last)
            break;
    }
}

// One block of block_primes primes, all below 2^50 and with windows of w.
QUARVEL_AVX512_IFMA void far_block(const uint64_t* p, const chain52& ch, uint32_t w, uint32_t nexp,
                                   uint64_t kc, uint64_t kmax, const form_desc& f, hit_set& out)
{
    const __m512i one = _mm512_set1_epi64(1);
    __m512i vp[chains], pinv[chains], y[chains];
    for (int v = 0; v < chains; ++v)
        vp[v] = _mm512_loadu_si512(p + 8 * v);
    // t = 2^-n; the classes of k from it (form_residue).
    if (p[block_primes - 1] < (uint64_t(1) << 49))
        half_power52<chains, true>(ch, vp, pinv, y);
    else
        half_power52(ch, vp, pinv, y);
    for (uint32_t c = 0; c < f.count; ++c) {
        __m512i r[chains];
        for (int v = 0; v < chains; ++v) {
            r[v] = f.cls[c].neg ? _mm512_sub_epi64(vp[v], y[v]) : y[v];
            if (f.cls[c].half)
                r[v] = _mm512_srli_epi64(
                    _mm512_mask_add_epi64(r[v], _mm512_test_epi64_mask(r[v], one), r[v], vp[v]), 1);
        }
        // All eight registers' windows side by side too: each step waits on
        // two products in a row, and four registers left the core waiting
        // (eight measured 4 % faster on W3, some constants read from the
        // first-level cache).
        if (kc == 1)
            far_windows<chains, true>(r, vp, pinv, w, nexp, kc, kmax, out);
        else
            far_windows<chains, false>(r, vp, pinv, w, nexp, kc, kmax, out);
    }
}

}  // namespace

QUARVEL_AVX512_IFMA uint32_t sparse_far_avx512(const uint64_t* p, uint32_t np, uint32_t n0,
                                               uint32_t nexp, uint64_t kc, uint32_t ncand,
                                               const form_desc& f, hit_set& out)
{
    const uint64_t kmax = kc + 2 * (uint64_t(ncand) - 1);
    const chain52 ch = make_chain52(n0);
    uint32_t j = 0, w = 0;
    for (; j + block_primes <= np && p[j + block_primes - 1] < (uint64_t(1) << 50);
         j += block_primes) {
        w = far_window(p[j], kmax, w);
        if (w < far_least_window)
            break;
        far_block(p + j, ch, w, nexp, kc, kmax, f, out);
    }
    return j;
}

}  // namespace quarvel
#endif
