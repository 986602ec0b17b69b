// The class of k that one modulus eliminates, and how it moves with n.
//
// An odd prime p divides k*2^n+1 exactly when k = -2^-n (mod p). Over the
// odd k = kc, kc+2, kc+4, ... (index i = (k-kc)/2) that is one residue class
// of i modulo p:  x(n) = (-2^-n - kc) * 2^-1  (mod p).
// From n to n+1 the class moves by one halving and a constant:
//   x(n+1) = x(n) * 2^-1 - kc * 4^-1  (mod p),
// so a run over consecutive exponents needs one modular power per modulus at
// its start and a few additions per exponent after that. The same holds for
// any odd modulus, so a product of several primes (the pre-sieve groups)
// moves the same way, with the Chinese remainder class in place of x.
#pragma once
#include <cstdint>

struct sieve_class {
    uint32_t m;   // the modulus: a prime, or a product of primes
    uint32_t x;   // first eliminated index, 0 <= x < m
    uint32_t kq;  // kc * 4^-1 mod m, the step's constant
};

// x(n) for the odd k from kc, modulo the odd m; phi is a multiple of the
// order of 2 modulo m (p-1 for a prime), used to shorten the power.
uint32_t first_class(uint32_t m, uint32_t phi, uint32_t n, uint32_t kc);

// kc * 4^-1 mod m.
uint32_t class_step(uint32_t m, uint32_t kc);

inline uint32_t half_mod(uint32_t x, uint32_t m)
{
    // x odd: (x+m)/2, even: x/2; m < 2^31 so x+m does not wrap.
    return (x + (m & (0u - (x & 1u)))) >> 1;
}

// Without a branch, for the inner loops: h - kq wraps exactly when kq > h,
// and then adding m gives the smaller value; otherwise adding m gives the
// larger one.
inline uint32_t next_class(uint32_t x, uint32_t m, uint32_t kq)
{
    uint32_t d = half_mod(x, m) - kq;
    uint32_t e = d + m;
    return d < e ? d : e;
}

// first_class and class_step for many small primes at once (every p below
// 2^16): the same values, computed without divisions in the power, so that a
// job's start costs little beside one exponent of a tiny range.
void prime_classes(const uint32_t* p, uint32_t np, uint32_t n, uint32_t kc, uint32_t* x,
                   uint32_t* kq);
