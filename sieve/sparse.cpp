// The step of a class is x -> x/2 - kq (mod p) with x/2 = (x >> 1) + (x odd ?
// (p+1)/2 : 0), so with A = (p+1)/2 - kq and B = -kq it is (x >> 1) + (x odd ?
// A : B), brought back into [0, p) by adding p when it went below zero. The
// vector loop keeps sixteen classes in two registers through the block's
// exponents and leaves the loop only when one of them falls below ncand.
#include "sparse.h"

#include <immintrin.h>

#include "classes.h"
#include "cpu.h"

namespace {

// Every index of the block that the class i reaches: i, i+p, ... below ncand
// (one when p >= ncand).
inline void hit_run(hit_set& out, uint32_t e, uint64_t i, uint64_t p, uint32_t ncand)
{
    for (; i < ncand; i += p)
        push_hit(out, e, uint32_t(i));
}

void steps32_base(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                  uint32_t nexp, uint32_t ncand, hit_set& out)
{
    for (uint32_t j = 0; j < np; ++j) {
        uint32_t m = p[j], c = x[j], q = kq[j];
        for (uint32_t e = 0; e < nexp; ++e) {
            if (c < ncand)
                hit_run(out, e, c, m, ncand);
            c = next_class(c, m, q);
        }
        x[j] = c;
    }
}

__attribute__((target("avx2,bmi2"))) void steps32_avx2(const uint32_t* p, uint32_t* x,
                                                        const uint32_t* kq, uint32_t np,
                                                        uint32_t nexp, uint32_t ncand,
                                                        hit_set& out)
{
    auto ld = [](const uint32_t* a) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    };
    auto blend = [](__m256i b, __m256i a, __m256i s) {
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b),
                                                    _mm256_castsi256_ps(a),
                                                    _mm256_castsi256_ps(s)));
    };
    const __m256i vn = _mm256_set1_epi32(int(ncand));
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    alignas(32) uint32_t lane[16];
    uint32_t j = 0;
    for (; j + 16 <= np; j += 16) {
        __m256i p0 = ld(p + j), p1 = ld(p + j + 8);
        __m256i q0 = ld(kq + j), q1 = ld(kq + j + 8);
        __m256i a0 = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_add_epi32(p0, one), 1), q0);
        __m256i a1 = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_add_epi32(p1, one), 1), q1);
        __m256i b0 = _mm256_sub_epi32(zero, q0), b1 = _mm256_sub_epi32(zero, q1);
        __m256i x0 = ld(x + j), x1 = ld(x + j + 8);
        for (uint32_t e = 0; e < nexp; ++e) {
            __m256i c0 = _mm256_cmpgt_epi32(vn, x0), c1 = _mm256_cmpgt_epi32(vn, x1);
            __m256i any = _mm256_or_si256(c0, c1);
            if (!_mm256_testz_si256(any, any)) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(lane), x0);
                _mm256_store_si256(reinterpret_cast<__m256i*>(lane + 8), x1);
                uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(c0))) |
                             uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(c1))) << 8;
                while (m) {
                    uint32_t l = uint32_t(__builtin_ctz(m));
                    m &= m - 1;
                    hit_run(out, e, lane[l], p[j + l], ncand);
                }
            }
            __m256i d0 = _mm256_add_epi32(_mm256_srli_epi32(x0, 1),
                                          blend(b0, a0, _mm256_slli_epi32(x0, 31)));
            __m256i d1 = _mm256_add_epi32(_mm256_srli_epi32(x1, 1),
                                          blend(b1, a1, _mm256_slli_epi32(x1, 31)));
            x0 = _mm256_min_epu32(d0, _mm256_add_epi32(d0, p0));
            x1 = _mm256_min_epu32(d1, _mm256_add_epi32(d1, p1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j), x0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j + 8), x1);
    }
    steps32_base(p + j, x + j, kq + j, np - j, nexp, ncand, out);
}

// Entry moduli: each prime once per form class.
template <class U>
void expand(const U* p, uint32_t np, uint32_t count, std::vector<U>& out)
{
    out.resize(size_t(np) * count);
    for (uint32_t j = 0; j < np; ++j)
        for (uint32_t c = 0; c < count; ++c)
            out[size_t(j) * count + c] = p[j];
}

}  // namespace

void sparse_steps32(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                    uint32_t nexp, uint32_t ncand, hit_set& out)
{
    if (cpu_avx2() && ncand < (1u << 31))
        steps32_avx2(p, x, kq, np, nexp, ncand, out);
    else
        steps32_base(p, x, kq, np, nexp, ncand, out);
}

void sparse_steps64(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np,
                    uint32_t nexp, uint32_t ncand, hit_set& out)
{
    for (uint32_t j = 0; j < np; ++j) {
        uint64_t m = p[j], c = x[j], q = kq[j];
        for (uint32_t e = 0; e < nexp; ++e) {
            if (c < ncand)
                hit_run(out, e, c, m, ncand);
            c = next_class64(c, m, q);
        }
        x[j] = c;
    }
}

void sparse_primes(const sieve_job& job, const uint64_t* p, size_t n, hit_set& out,
                   slice_scratch& scr)
{
    const form_desc& f = form_of(job.form);
    size_t n32 = 0;
    while (n32 < n && p[n32] < (uint64_t(1) << 31))
        ++n32;
    if (n32) {
        scr.p32.assign(p, p + n32);
        scr.x32.resize(n32 * f.count);
        scr.kq32.resize(n32 * f.count);
        start_entries(scr.p32.data(), uint32_t(n32), job.n0, job.kc, f, scr.x32.data(),
                      scr.kq32.data());
        const uint32_t* em = scr.p32.data();
        if (f.count > 1) {
            expand(scr.p32.data(), uint32_t(n32), f.count, scr.e32);
            em = scr.e32.data();
        }
        sparse_steps32(em, scr.x32.data(), scr.kq32.data(), uint32_t(n32 * f.count), job.nexp,
                       job.ncand, out);
    }
    if (n > n32) {
        uint32_t nw = uint32_t(n - n32);
        scr.p64.assign(p + n32, p + n);
        scr.x64.resize(size_t(nw) * f.count);
        scr.kq64.resize(size_t(nw) * f.count);
        start_entries64(scr.p64.data(), nw, job.n0, job.kc, f, scr.x64.data(), scr.kq64.data());
        const uint64_t* em = scr.p64.data();
        if (f.count > 1) {
            expand(scr.p64.data(), nw, f.count, scr.e64);
            em = scr.e64.data();
        }
        sparse_steps64(em, scr.x64.data(), scr.kq64.data(), nw * f.count, job.nexp, job.ncand,
                       out);
    }
}

void sparse_slice(const sieve_job& job, uint64_t lo, uint64_t hi, hit_set& out,
                  slice_scratch& scr)
{
    constexpr uint32_t chunk = 8192;
    scr.buf.resize(chunk);
    open_stream(scr.ps, lo, hi);
    for (;;) {
        size_t n = read_stream(scr.ps, scr.buf.data(), chunk);
        if (n == 0)
            break;
        sparse_primes(job, scr.buf.data(), n, out, scr);
    }
}
