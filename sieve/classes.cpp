// Start values of the eliminated classes: one modular power per modulus.
#include "classes.h"

#ifdef __AVX2__
#include <immintrin.h>
#endif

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

#ifdef __AVX2__
// mul_small in eight 32-bit lanes; the high half of t*mu comes from two
// 32x32->64 multiplies, of the even and of the odd lanes.
inline __m256i mul_small8(__m256i a, __m256i b, __m256i p, __m256i mu)
{
    __m256i t = _mm256_mullo_epi32(a, b);
    __m256i ev = _mm256_srli_epi64(_mm256_mul_epu32(t, mu), 32);
    __m256i od = _mm256_mul_epu32(_mm256_srli_epi64(t, 32), _mm256_srli_epi64(mu, 32));
    __m256i q = _mm256_blend_epi32(ev, od, 0xaa);
    __m256i r = _mm256_sub_epi32(t, _mm256_mullo_epi32(q, p));
    return _mm256_min_epu32(r, _mm256_sub_epi32(r, p));  // r - p wraps when r < p
}
#endif

}  // namespace

void prime_classes(const uint32_t* p, uint32_t np, uint32_t n, uint32_t kc, uint32_t* x,
                   uint32_t* kq)
{
    // Eight primes side by side: their powers are independent chains, so
    // running them in lock step hides the latency of each multiplication
    // (and lets the compiler use vector lanes).
    constexpr uint32_t lanes = 8;
    for (uint32_t j0 = 0; j0 < np; j0 += lanes) {
        uint32_t nl = np - j0 < lanes ? np - j0 : lanes;
        uint32_t m[lanes], mu[lanes], h[lanes], e[lanes], t[lanes], b[lanes];
        uint32_t emax = 0;
        for (uint32_t l = 0; l < lanes; ++l) {
            m[l] = l < nl ? p[j0 + l] : 3;
            mu[l] = 0xffffffffu / m[l];  // floor(2^32/m), m odd and above 1
            h[l] = (m[l] + 1) / 2;       // 2^-1
            e[l] = n % (m[l] - 1);
            t[l] = 1;
            b[l] = h[l];
            emax |= e[l];
        }
#ifdef __AVX2__
        {
            auto ld = [](const uint32_t* a) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
            };
            __m256i vm = ld(m), vmu = ld(mu), ve = ld(e), vt = ld(t), vb = ld(b);
            const __m256i one = _mm256_set1_epi32(1);
            for (; emax; emax >>= 1) {
                __m256i tb = mul_small8(vt, vb, vm, vmu);
                __m256i bit = _mm256_cmpeq_epi32(_mm256_and_si256(ve, one), one);
                vt = _mm256_blendv_epi8(vt, tb, bit);
                vb = mul_small8(vb, vb, vm, vmu);
                ve = _mm256_srli_epi32(ve, 1);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t), vt);
        }
#else
        for (; emax; emax >>= 1) {
            for (uint32_t l = 0; l < lanes; ++l) {
                uint32_t tb = mul_small(t[l], b[l], m[l], mu[l]);
                t[l] = e[l] & 1u ? tb : t[l];
                b[l] = mul_small(b[l], b[l], m[l], mu[l]);
                e[l] >>= 1;
            }
        }
#endif
        for (uint32_t l = 0; l < nl; ++l) {
            uint32_t kr = kc % m[l];
            uint32_t k = t[l] == 0 ? 0 : m[l] - t[l];  // -2^-n
            uint32_t d = k >= kr ? k - kr : k + m[l] - kr;
            x[j0 + l] = mul_small(d, h[l], m[l], mu[l]);
            kq[j0 + l] = mul_small(kr, mul_small(h[l], h[l], m[l], mu[l]), m[l], mu[l]);
        }
    }
}
