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
