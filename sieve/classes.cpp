// Start values of the eliminated classes. A single modulus (a pattern group's
// product, or a test's check) takes a plain modular power; the many primes of
// the medium, large and sparse stages take Montgomery chains: with R = 2^32
// (2^64 for the wide primes) a Montgomery squaring maps 2^-a to 2^(-2a-32), and
// a halving maps 2^-a to 2^(-a-1), so 2^-n comes out of about log2(n) - 5
// squarings with no division at all, the same sequence for every prime.
#include "classes.h"

namespace {

const form_desc forms[] = {
    {1, {{true, false}, {false, false}}},   // k*2^n+1: k = -2^-n
    {1, {{false, false}, {false, false}}},  // k*2^n-1: k = +2^-n
    {2, {{false, false}, {true, false}}},   // twin: both
    {2, {{false, false}, {false, true}}},   // k*2^n-1 and k*2^(n+1)-1: +2^-n, +2^-(n+1)
};

using u128 = unsigned __int128;

uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t m)
{
    return uint64_t(u128(a) * b % m);
}

uint64_t pow_mod(uint64_t b, uint64_t e, uint64_t m)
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

chain make_chain(uint32_t n, int w, int wbits)
{
    chain c;
    c.u = uint64_t(n) + uint64_t(w);
    c.bits = 64 - __builtin_clzll(c.u);
    c.top = wbits;
    c.j = uint32_t((c.u >> (c.bits - wbits)) - uint64_t(w));
    return c;
}

uint32_t chain32(uint32_t p, uint32_t pinv, const chain& c)
{
    uint32_t y = c.j ? redc32(uint64_t(1) << (32 - c.j), p, pinv) : 1;
    for (int b = c.bits - c.top - 1; b >= 0; --b) {
        y = redc32(uint64_t(y) * y, p, pinv);
        if ((c.u >> b) & 1)
            y = uint32_t(halve(y, p));
    }
    return y;
}

uint64_t chain64(uint64_t p, uint64_t pinv, const chain& c)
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
void put_entries(U p, uint64_t t, uint32_t kc, const form_desc& f, U* x, U* kq)
{
    uint64_t kr = kc % p;
    uint64_t q = halve(halve(kr, p), p);  // kc * 4^-1
    for (uint32_t c = 0; c < f.count; ++c) {
        uint64_t r = form_residue(f.cls[c], t, p);
        uint64_t d = r >= kr ? r - kr : r + p - kr;
        x[c] = U(halve(d, p));
        kq[c] = U(q);
    }
}

}  // namespace

const form_desc& form_of(sieve_form f)
{
    return forms[f <= form_sg ? f : form_plus];
}

uint64_t first_class(uint64_t m, uint64_t phi, uint32_t n, uint32_t kc, const form_class& fc)
{
    uint64_t h = (m + 1) / 2;                 // 2^-1 mod m
    uint64_t t = pow_mod(h, n % phi, m);      // 2^-n
    uint64_t c = form_residue(fc, t % m, m);  // the eliminated class of k
    uint64_t d = (c + m - kc % m) % m;        // k - kc
    return mul_mod(d, h, m);                  // halved: the class of i
}

uint64_t class_step(uint64_t m, uint32_t kc)
{
    uint64_t h = (m + 1) / 2;
    return mul_mod(kc % m, mul_mod(h, h, m), m);
}

uint64_t inverse_power(uint64_t p, uint32_t n)
{
    if (p < (uint64_t(1) << 31))
        return chain32(uint32_t(p), neg_inverse32(uint32_t(p)), make_chain(n, 32, 6));
    return chain64(p, neg_inverse64(p), make_chain(n, 64, 7));
}

void start_entries(const uint32_t* p, uint32_t np, uint32_t n, uint32_t kc, const form_desc& f,
                   uint32_t* x, uint32_t* kq)
{
    const chain c = make_chain(n, 32, 6);
    for (uint32_t j = 0; j < np; ++j) {
        uint32_t t = chain32(p[j], neg_inverse32(p[j]), c);
        put_entries<uint32_t>(p[j], t, kc, f, x + j * f.count, kq + j * f.count);
    }
}

void start_entries64(const uint64_t* p, uint32_t np, uint32_t n, uint32_t kc, const form_desc& f,
                     uint64_t* x, uint64_t* kq)
{
    const chain c = make_chain(n, 64, 7);
    for (uint32_t j = 0; j < np; ++j) {
        uint64_t t = chain64(p[j], neg_inverse64(p[j]), c);
        put_entries<uint64_t>(p[j], t, kc, f, x + j * f.count, kq + j * f.count);
    }
}
