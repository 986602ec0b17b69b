// The scalar modular arithmetic of the classes' starts, shared by their
// baseline loops (classes.cpp) and their vector ones (x86/), which finish
// with the same scalar steps: products and powers modulo m, Montgomery
// reductions with radix 2^32 and 2^64, halvings, and the chains of squarings
// and halvings that give 2^-n.
#pragma once
#include <cstdint>

#include "classes.h"

namespace quarvel {

using u128 = unsigned __int128;

inline uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t m)
{
    return uint64_t(u128(a) * b % m);
}

inline uint64_t pow_mod(uint64_t b, uint64_t e, uint64_t m)
{
    uint64_t r = 1 % m;
    b %= m;
    while (e) {
        if (e & 1u)
            r = mul_mod(r, b, m);
        b = mul_mod(b, b, m);
        e >>= 1;
    }
    return r;
}

// -p^-1 modulo 2^32 or 2^64, by Newton's iteration: p*p = 1 (mod 8) gives three
// correct bits, and every step doubles them.
inline uint32_t neg_inverse32(uint32_t p)
{
    uint32_t inv = p;
    for (int i = 0; i < 4; ++i)
        inv *= 2 - p * inv;
    return 0u - inv;
}

inline uint64_t neg_inverse64(uint64_t p)
{
    uint64_t inv = p;
    for (int i = 0; i < 5; ++i)
        inv *= 2 - p * inv;
    return 0 - inv;
}

// t * 2^-32 mod p for t < p * 2^32 and p < 2^31 (so the sum cannot wrap).
inline uint32_t redc32(uint64_t t, uint32_t p, uint32_t pinv)
{
    uint32_t m = uint32_t(t) * pinv;
    uint64_t s = (t + uint64_t(m) * p) >> 32;
    return s >= p ? uint32_t(s - p) : uint32_t(s);
}

// t * 2^-64 mod p for t < p * 2^64 and p < 2^63.
inline uint64_t redc64(u128 t, uint64_t p, uint64_t pinv)
{
    uint64_t m = uint64_t(t) * pinv;
    u128 s = (t + u128(m) * p) >> 64;
    return s >= p ? uint64_t(s - p) : uint64_t(s);
}

inline uint64_t halve(uint64_t y, uint64_t p)
{
    return (y >> 1) + ((y & 1) ? (p + 1) >> 1 : 0);
}

// The chain for 2^-n with Montgomery radix 2^w: u = n + w is reached from w by
// doublings (squarings) and increments (halvings), reading u's bits from the
// top; its top w-bit-length bits give the halvings of the start value.
struct chain {
    uint64_t u;
    int bits;    // bit length of u
    int top;     // bits of u taken by the start value
    uint32_t j;  // start value 2^-j
};

inline chain make_chain(uint32_t n, int w, int wbits)
{
    chain c;
    c.u = uint64_t(n) + uint64_t(w);
    c.bits = 64 - __builtin_clzll(c.u);
    c.top = wbits;
    c.j = uint32_t((c.u >> (c.bits - wbits)) - uint64_t(w));
    return c;
}

inline uint32_t chain32(uint32_t p, uint32_t pinv, const chain& c)
{
    uint32_t y = c.j ? redc32(uint64_t(1) << (32 - c.j), p, pinv) : 1;
    for (int b = c.bits - c.top - 1; b >= 0; --b) {
        y = redc32(uint64_t(y) * y, p, pinv);
        if ((c.u >> b) & 1)
            y = uint32_t(halve(y, p));
    }
    return y;
}

inline uint64_t chain64(uint64_t p, uint64_t pinv, const chain& c)
{
    uint64_t y = c.j ? redc64(u128(1) << (64 - c.j), p, pinv) : 1;
    for (int b = c.bits - c.top - 1; b >= 0; --b) {
        y = redc64(u128(y) * y, p, pinv);
        if ((c.u >> b) & 1)
            y = halve(y, p);
    }
    return y;
}

// The entries of one prime from t = 2^-n.
template <class U>
inline void put_entries(U p, uint64_t t, uint64_t kc, const form_desc& f, U* x, U* kq)
{
    uint64_t kr = kc < p ? kc : kc % p;
    uint64_t q = halve(halve(kr, p), p);  // kc * 4^-1
    for (uint32_t c = 0; c < f.count; ++c) {
        uint64_t r = form_residue(f.cls[c], t, p);
        uint64_t d = r >= kr ? r - kr : r + p - kr;
        x[c] = U(halve(d, p));
        kq[c] = U(q);
    }
}

// The entries of primes p[j..np) one chain at a time: the baseline loop, and
// the end of every vector one.
inline void start_rest32(const uint32_t* p, uint32_t j, uint32_t np, const chain& c, uint64_t kc,
                         const form_desc& f, uint32_t* x, uint32_t* kq)
{
    for (; j < np; ++j) {
        uint32_t t = chain32(p[j], neg_inverse32(p[j]), c);
        put_entries<uint32_t>(p[j], t, kc, f, x + j * f.count, kq + j * f.count);
    }
}

inline void start_rest64(const uint64_t* p, uint32_t j, uint32_t np, const chain& c, uint64_t kc,
                         const form_desc& f, uint64_t* x, uint64_t* kq)
{
    for (; j < np; ++j) {
        uint64_t t = chain64(p[j], neg_inverse64(p[j]), c);
        put_entries<uint64_t>(p[j], t, kc, f, x + j * f.count, kq + j * f.count);
    }
}

}  // namespace quarvel
