// The classes of k that one modulus eliminates, and how they move with n.
//
// An odd prime p divides k*2^n+1 exactly when k = -2^-n (mod p), and
// k*2^n-1 exactly when k = +2^-n: the form decides the sign (and, for a
// Sophie Germain pair, a second class at n+1), and nothing else. Over the odd
// k = kc, kc+2, kc+4, ... (index i = (k-kc)/2) such a class c of k is one class
// of i modulo p:  x(n) = (c - kc) * 2^-1  (mod p).
// From n to n+1 every class c halves, so x moves by one halving and a constant:
//   x(n+1) = x(n) * 2^-1 - kc * 4^-1  (mod p),
// the same for every form. A run over consecutive exponents needs one modular
// power per modulus at its start and a few additions per exponent after that.
// The same holds for any odd modulus, so a product of several primes (the
// pre-sieve groups) moves the same way, with the Chinese remainder class in
// place of x.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "params.h"

namespace quarvel {

// The classes a form eliminates per prime (form.h): one for k*2^n+1 and
// k*2^n-1, two for the pairs.
inline const form_desc& form_of(sieve_form f)
{
    return form_row_of(f).classes;
}

// t -> the class of k that the form class fc eliminates, modulo the odd m.
inline uint64_t form_residue(const form_class& fc, uint64_t t, uint64_t m)
{
    uint64_t c = fc.neg ? (t == 0 ? 0 : m - t) : t;
    if (fc.half)
        c = (c & 1) ? c / 2 + (m + 1) / 2 : c / 2;  // c * 2^-1 without overflow
    return c;
}

// x(n) of form class fc for the odd k from kc, modulo the odd m < 2^63; phi
// is a multiple of the order of 2 modulo m (p-1 for a prime).
uint64_t first_class(uint64_t m, uint64_t phi, uint32_t n, uint64_t kc, const form_class& fc);

// kc * 4^-1 mod m.
uint64_t class_step(uint64_t m, uint64_t kc);

inline uint32_t half_mod(uint32_t x, uint32_t m)
{
    // x odd: (x+m)/2, even: x/2; m < 2^31 so x+m does not wrap.
    return (x + (m & (0u - (x & 1u)))) >> 1;
}

// Without a branch, for the inner loops (m < 2^31): h - kq wraps exactly when
// kq > h, and then adding m gives the smaller value; otherwise adding m gives
// the larger one.
inline uint32_t next_class(uint32_t x, uint32_t m, uint32_t kq)
{
    uint32_t d = half_mod(x, m) - kq;
    uint32_t e = d + m;
    return d < e ? d : e;
}

// The same for any odd m < 2^63.
inline uint64_t next_class64(uint64_t x, uint64_t m, uint64_t kq)
{
    uint64_t h = (x >> 1) + ((x & 1) ? (m + 1) >> 1 : 0);
    return h >= kq ? h - kq : h + m - kq;
}

// Start classes of many primes at once, one entry per form class:
// x[j*count + c] and kq[j*count + c] for prime p[j] and class c. The powers
// are Montgomery chains run side by side, so that a job's start costs little
// beside its sieving. For odd primes below 2^31, and for any below 2^63.
void start_entries(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc, const form_desc& f,
                   uint32_t* x, uint32_t* kq);
// Entry moduli: each prime once per form class.
template <class U>
void expand(const U* p, uint32_t np, uint32_t count, std::vector<U>& out)
{
    out.resize(size_t(np) * count);
    for (uint32_t j = 0; j < np; ++j)
        for (uint32_t c = 0; c < count; ++c)
            out[size_t(j) * count + c] = p[j];
}

void start_entries64(const uint64_t* p, uint32_t np, uint32_t n, uint64_t kc, const form_desc& f,
                     uint64_t* x, uint64_t* kq);

}  // namespace quarvel
