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
struct chain52 {
    uint64_t u;
    int rest;    // bits of u after the leading ones
    uint32_t j;  // start value 2^-j, j < 52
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
    return c;
}

// 2^-n mod p, in [0, p) and never 0, for N registers of eight primes side by
// side, each register's chain interleaved with the others' as every product
// waits on the one before; pinv gets -p^-1 mod 2^52, for the caller's own
// products.
template <int N>
QUARVEL_AVX512_IFMA inline void half_power52(const chain52& ch, const __m512i (&p)[N],
                                             __m512i (&pinv)[N], __m512i (&y)[N])
{
    const __m512i one = _mm512_set1_epi64(1), two = _mm512_set1_epi64(2);
    const __m512i low52 = _mm512_set1_epi64(int64_t((uint64_t(1) << 52) - 1));
    for (int v = 0; v < N; ++v) {
        // p^-1 mod 2^64: 3p xor 2 has 5 correct bits, each step doubles them.
        __m512i inv = _mm512_xor_si512(_mm512_add_epi64(p[v], _mm512_slli_epi64(p[v], 1)), two);
        for (int i = 0; i < 4; ++i)
            inv = _mm512_mullo_epi64(inv, _mm512_sub_epi64(two, _mm512_mullo_epi64(p[v], inv)));
        pinv[v] = _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), inv), low52);
        // 2^-j = redc(2^(52-j)), or 1.
        y[v] = ch.j ? redc52(_mm512_set1_epi64(int64_t(uint64_t(1) << (52 - ch.j))), one, p[v],
                             pinv[v])
                    : one;
    }
    for (int b = ch.rest - 1; b >= 0; --b) {
        const bool up = (ch.u >> b) & 1;
        for (int v = 0; v < N; ++v) {
            y[v] = redc52(y[v], y[v], p[v], pinv[v]);
            if (up)  // (y + p) / 2 for odd y, below 2p as y is
                y[v] = _mm512_srli_epi64(
                    _mm512_mask_add_epi64(y[v], _mm512_test_epi64_mask(y[v], one), y[v], p[v]), 1);
        }
    }
    for (int v = 0; v < N; ++v)
        y[v] = _mm512_min_epu64(y[v], _mm512_sub_epi64(y[v], p[v]));
}

}  // namespace quarvel
#endif
