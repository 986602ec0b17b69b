// Montgomery arithmetic with radix 2^52 in IFMA's 52-bit products, eight
// wide primes (below 2^50) to a register: the product and halving of the
// wide starts (x86/start_avx512.cpp) and of the far primes' pass
// (x86/far_avx512.cpp), and the chain for 2^-n that both run.
#pragma once
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include <cstdint>

namespace quarvel {

// a * b * 2^-52 mod p for a, b < 2p, p < 2^50, left in [0, 2p): with
// a*b = hi * 2^52 + lo and m = lo * (-p^-1) mod 2^52, lo + (m*p mod 2^52) is
// 0 or 2^52 (0 exactly when lo is), so (a*b + m*p) / 2^52 is hi plus m*p's
// high part plus one unless lo is 0; below (4p^2 + 2^52 p) / 2^52 < 2p.
QUARVEL_AVX512_IFMA inline __m512i redc52(__m512i a, __m512i b, __m512i p, __m512i pinv)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = _mm512_madd52lo_epu64(zero, a, b);
    const __m512i hi = _mm512_madd52hi_epu64(zero, a, b);
    const __m512i m = _mm512_madd52lo_epu64(zero, lo, pinv);
    const __m512i r = _mm512_madd52hi_epu64(hi, m, p);
    return _mm512_mask_add_epi64(r, _mm512_test_epi64_mask(lo, lo), r, _mm512_set1_epi64(1));
}

// y * 2^-1 mod p for y < 2p (staying below 2p), half = (p+1)/2.
QUARVEL_AVX512_IFMA inline __m512i halve8(__m512i y, __m512i half)
{
    const __m512i h = _mm512_srli_epi64(y, 1);
    return _mm512_mask_add_epi64(h, _mm512_test_epi64_mask(y, _mm512_set1_epi64(1)), h, half);
}

// The chain for 2^-n with radix 2^52: u = n + 52 from its shortest leading
// bits v with v >= 52 (so v < 104), the start value 2^-(v-52), then a
// squaring for each further bit of u and a halving for each one.
//
// Or, for primes below 2^49, u from above: from b = ceil(u / 2^r) in
// [52, 104) for the most squarings r, each squaring maps b to 2b, or to
// 2b - 1 where it multiplies y by 2y instead of y (a doubling for the
// price of an addition, where a halving costs three operations); the bits
// of b * 2^r - u tell which.
struct chain52 {
    uint64_t u;
    int rest;            // bits of u after the leading ones
    uint32_t j;          // start value 2^-j, j < 52
    int down_steps;      // the squarings from above
    uint32_t down_j;     // their start value 2^-down_j, down_j < 52
    uint64_t down_bits;  // bit i: the squaring with i more after it doubles
};

inline chain52 make_chain52(uint32_t n)
{
    chain52 c;
    c.u = uint64_t(n) + 52;
    const int bits = 64 - __builtin_clzll(c.u);
    int top = 1;
    while ((c.u >> (bits - top)) < 52)
        ++top;
    c.rest = bits - top;
    c.j = uint32_t((c.u >> c.rest) - 52);
    auto ceil_shift = [&](int r) { return (c.u + (uint64_t(1) << r) - 1) >> r; };
    c.down_steps = 0;
    while (ceil_shift(c.down_steps + 1) >= 52)
        ++c.down_steps;
    const uint64_t b = ceil_shift(c.down_steps);
    c.down_j = uint32_t(b - 52);
    c.down_bits = (b << c.down_steps) - c.u;
    return c;
}

// -p^-1 mod 2^52 for odd p below 2^50: 3p xor 2 is p^-1 mod 2^5, three
// Newton steps in the low halves of 32-bit products take it to 2^32, and
// one in IFMA's 52-bit products to 2^52 (64-bit products cost more).
QUARVEL_AVX512_IFMA inline __m512i neg_inverse52(__m512i p)
{
    const __m512i two = _mm512_set1_epi64(2);
    const __m512i zero = _mm512_setzero_si512();
    __m512i inv = _mm512_xor_si512(_mm512_add_epi64(p, _mm512_slli_epi64(p, 1)), two);
    for (int i = 0; i < 3; ++i)
        inv = _mm512_mul_epu32(inv, _mm512_sub_epi64(two, _mm512_mul_epu32(p, inv)));
    inv = _mm512_and_si512(inv, _mm512_set1_epi64(0xffffffff));
    inv = _mm512_madd52lo_epu64(zero, inv,
                                _mm512_sub_epi64(two, _mm512_madd52lo_epu64(zero, p, inv)));
    return _mm512_and_si512(_mm512_sub_epi64(zero, inv),
                            _mm512_set1_epi64(int64_t((uint64_t(1) << 52) - 1)));
}

// 2^-n mod p, in [0, p) and never 0, for N registers of eight primes side by
// side, each register's chain interleaved with the others' as every product
// waits on the one before; pinv gets -p^-1 mod 2^52, for the caller's own
// products. With down, the chain from above, for primes below 2^49 only:
// y * 2y, with y < 2p, stays below 8p^2, which keeps the product's
// reduction below 2p only there.
template <int N, bool down = false>
QUARVEL_AVX512_IFMA inline void half_power52(const chain52& ch, const __m512i (&p)[N],
                                             __m512i (&pinv)[N], __m512i (&y)[N])
{
    const __m512i one = _mm512_set1_epi64(1);
    const uint32_t j = down ? ch.down_j : ch.j;
    for (int v = 0; v < N; ++v) {
        pinv[v] = neg_inverse52(p[v]);
        // 2^-j = redc(2^(52-j)), or 1.
        y[v] = j ? redc52(_mm512_set1_epi64(int64_t(uint64_t(1) << (52 - j))), one, p[v], pinv[v])
                 : one;
    }
    if (down) {
        for (int b = ch.down_steps - 1; b >= 0; --b) {
            const bool twice = (ch.down_bits >> b) & 1;
            for (int v = 0; v < N; ++v)
                y[v] = redc52(y[v], twice ? _mm512_add_epi64(y[v], y[v]) : y[v], p[v], pinv[v]);
        }
    } else {
        for (int b = ch.rest - 1; b >= 0; --b) {
            const bool up = (ch.u >> b) & 1;
            for (int v = 0; v < N; ++v) {
                y[v] = redc52(y[v], y[v], p[v], pinv[v]);
                if (up)  // (y + p) / 2 for odd y, below 2p as y is
                    y[v] = _mm512_srli_epi64(
                        _mm512_mask_add_epi64(y[v], _mm512_test_epi64_mask(y[v], one), y[v], p[v]),
                        1);
            }
        }
    }
    for (int v = 0; v < N; ++v)
        y[v] = _mm512_min_epu64(y[v], _mm512_sub_epi64(y[v], p[v]));
}

}  // namespace quarvel
#endif
