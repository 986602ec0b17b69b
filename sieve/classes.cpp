// Start values of the eliminated classes: one modular power per modulus.
#include "classes.h"

static uint32_t pow_mod(uint64_t b, uint32_t e, uint64_t m)
{
    uint64_t r = 1 % m;
    b %= m;
    while (e) {
        if (e & 1u)
            r = r * b % m;
        b = b * b % m;
        e >>= 1;
    }
    return uint32_t(r);
}

uint32_t first_class(uint32_t m, uint32_t phi, uint32_t n, uint32_t kc)
{
    uint64_t h = (uint64_t(m) + 1) / 2;          // 2^-1 mod m
    uint64_t t = pow_mod(h, n % phi, m);         // 2^-n
    uint64_t k = (m - t % m) % m;                // the eliminated class of k
    uint64_t d = (k + m - kc % m) % m;           // k - kc
    return uint32_t(d * h % m);                  // halved: the class of i
}

uint32_t class_step(uint32_t m, uint32_t kc)
{
    uint64_t h = (uint64_t(m) + 1) / 2;
    uint64_t q = h * h % m;                      // 4^-1
    return uint32_t(uint64_t(kc % m) * q % m);
}

namespace {

// a*b mod p for a, b < p < 2^16 by a Barrett quotient: mu = floor(2^32/p)
// makes the estimate at most one short, so a single correction is enough.
inline uint32_t mul_small(uint32_t a, uint32_t b, uint32_t p, uint32_t mu)
{
    uint32_t t = a * b;
    uint32_t q = uint32_t((uint64_t(t) * mu) >> 32);
    uint32_t r = t - q * p;
    return r >= p ? r - p : r;
}

}  // namespace

void prime_classes(const uint32_t* p, uint32_t np, uint32_t n, uint32_t kc, uint32_t* x,
                   uint32_t* kq)
{
    for (uint32_t j = 0; j < np; ++j) {
        uint32_t m = p[j];
        uint32_t mu = uint32_t((uint64_t(1) << 32) / m);
        uint32_t h = (m + 1) / 2;  // 2^-1
        uint32_t e = n % (m - 1);
        uint32_t t = 1, b = h;
        for (; e; e >>= 1) {
            if (e & 1u)
                t = mul_small(t, b, m, mu);
            b = mul_small(b, b, m, mu);
        }
        uint32_t kr = kc % m;
        uint32_t k = t == 0 ? 0 : m - t;          // -2^-n
        uint32_t d = k >= kr ? k - kr : k + m - kr;
        x[j] = mul_small(d, h, m, mu);
        kq[j] = mul_small(kr, mul_small(h, h, m, mu), m, mu);
    }
}
