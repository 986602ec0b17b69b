// Start values of the eliminated classes. A single modulus (a pattern group's
// product, or a test's check) takes a plain modular power; the many primes of
// the medium, large and sparse stages take Montgomery chains: with R = 2^32
// (2^64 for the wide primes) a Montgomery squaring maps 2^-a to 2^(-2a-32), and
// a halving maps 2^-a to 2^(-a-1), so 2^-n comes out of about log2(n) - 5
// squarings with no division at all, the same sequence for every prime.
#include "classes.h"

#include "dispatch.h"
#include "modarith.h"

namespace quarvel {

uint64_t first_class(uint64_t m, uint64_t phi, uint32_t n, uint64_t kc, const form_class& fc)
{
    uint64_t h = (m + 1) / 2;                 // 2^-1 mod m
    uint64_t t = pow_mod(h, n % phi, m);      // 2^-n
    uint64_t c = form_residue(fc, t % m, m);  // the eliminated class of k
    uint64_t d = (c + m - kc % m) % m;        // k - kc
    return mul_mod(d, h, m);                  // halved: the class of i
}

uint64_t class_step(uint64_t m, uint64_t kc)
{
    uint64_t h = (m + 1) / 2;
    return mul_mod(kc % m, mul_mod(h, h, m), m);
}

namespace {

void start_entries_baseline(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc,
                            const form_desc& f, uint32_t* x, uint32_t* kq)
{
    start_rest32(p, 0, np, make_chain(n, 32, 6), kc, f, x, kq);
}

void start_entries64_baseline(const uint64_t* p, uint32_t np, uint32_t n, uint64_t kc,
                              const form_desc& f, uint64_t* x, uint64_t* kq)
{
    start_rest64(p, 0, np, make_chain(n, 64, 7), kc, f, x, kq);
}

}  // namespace

void start_entries(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc, const form_desc& f,
                   uint32_t* x, uint32_t* kq)
{
    static const auto run =
        pick_kernel(start_entries_baseline, QUARVEL_AVX2_KERNEL(start_entries_avx2),
                    QUARVEL_AVX512_KERNEL(start_entries_avx512));
    run(p, np, n, kc, f, x, kq);
}

void start_entries64(const uint64_t* p, uint32_t np, uint32_t n, uint64_t kc, const form_desc& f,
                     uint64_t* x, uint64_t* kq)
{
    static const auto run =
        pick_kernel(start_entries64_baseline, QUARVEL_AVX2_KERNEL(start_entries64_avx2),
                    cpu_has_ifma() ? QUARVEL_AVX512_KERNEL(start_entries64_avx512) : nullptr);
    run(p, np, n, kc, f, x, kq);
}

}  // namespace quarvel
