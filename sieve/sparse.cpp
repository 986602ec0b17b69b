// The step of a class is x -> x/2 - kq (mod p) with x/2 = (x >> 1) + (x odd ?
// (p+1)/2 : 0), so with A = (p+1)/2 - kq and B = -kq it is (x >> 1) + (x odd ?
// A : B), brought back into [0, p) by adding p when it went below zero. The
// vector loop keeps sixteen classes in two registers through the block's
// exponents and leaves the loop only when one of them falls below ncand.
#include "sparse.h"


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

#ifdef QUARVEL_X86
AVX2_FN inline __m256i load8(const uint32_t* a)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}

// Where a register of classes had a hit: the classes and the exponent, kept
// so that the vector loop only appends to a log and never leaves its
// registers for the bookkeeping of a hit.
struct hit_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint32_t x[cap][8];
    uint32_t at[cap];  // exponent << 2 | register
    uint32_t n = 0;
};

// The hits of the logged registers; a prime at least ncand long hits once.
AVX2_FN void flush_log(hit_log& log, const uint32_t* p,
                                                     uint32_t ncand, hit_set& out)
{
    const __m256i vn = _mm256_set1_epi32(int(ncand));
    const bool once = p[0] >= ncand;  // the primes increase
    for (uint32_t i = 0; i < log.n; ++i) {
        uint32_t e = log.at[i] >> 2, v = log.at[i] & 3;
        __m256i vx = _mm256_load_si256(reinterpret_cast<const __m256i*>(log.x[i]));
        uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(vn, vx))));
        for (; m; m &= m - 1) {
            uint32_t l = uint32_t(__builtin_ctz(m));
            if (once)
                push_hit(out, e, log.x[i][l]);
            else
                hit_run(out, e, log.x[i][l], p[8 * v + l], ncand);
        }
    }
    log.n = 0;
}

// V registers of eight classes each, kept through all exponents: the steps of
// different registers are independent, which hides each step's latency.
template <int V>
AVX2_FN inline void steps32_block(const uint32_t* p, uint32_t* x,
                                                               const uint32_t* kq, uint32_t nexp,
                                                               uint32_t ncand, hit_set& out,
                                                               hit_log& log)
{
    const __m256i vn = _mm256_set1_epi32(int(ncand));
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    __m256i vp[V], va[V], vb[V], vx[V];
    for (int v = 0; v < V; ++v) {
        vp[v] = load8(p + 8 * v);
        __m256i q = load8(kq + 8 * v);
        va[v] = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_add_epi32(vp[v], one), 1), q);
        vb[v] = _mm256_sub_epi32(zero, q);
        vx[v] = load8(x + 8 * v);
    }
    static_assert(V <= 4, "the log keeps the register in two bits");
    for (uint32_t e = 0; e < nexp; ++e) {
        for (int v = 0; v < V; ++v) {
            __m256i c = _mm256_cmpgt_epi32(vn, vx[v]);
            if (__builtin_expect(!_mm256_testz_si256(c, c), 0)) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(log.x[log.n]), vx[v]);
                log.at[log.n] = e << 2 | uint32_t(v);
                if (++log.n == hit_log::cap)
                    flush_log(log, p, ncand, out);
            }
            __m256i s = _mm256_slli_epi32(vx[v], 31);
            __m256i ab = _mm256_castps_si256(_mm256_blendv_ps(
                _mm256_castsi256_ps(vb[v]), _mm256_castsi256_ps(va[v]), _mm256_castsi256_ps(s)));
            __m256i d = _mm256_add_epi32(_mm256_srli_epi32(vx[v], 1), ab);
            vx[v] = _mm256_min_epu32(d, _mm256_add_epi32(d, vp[v]));
        }
    }
    flush_log(log, p, ncand, out);
    for (int v = 0; v < V; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 8 * v), vx[v]);
}

AVX2_FN void steps32_avx2(const uint32_t* p, uint32_t* x,
                                                        const uint32_t* kq, uint32_t np,
                                                        uint32_t nexp, uint32_t ncand,
                                                        hit_set& out)
{
    uint32_t j = 0;
    hit_log log;
    for (; j + 32 <= np; j += 32)
        steps32_block<4>(p + j, x + j, kq + j, nexp, ncand, out, log);
    for (; j + 8 <= np; j += 8)
        steps32_block<1>(p + j, x + j, kq + j, nexp, ncand, out, log);
    steps32_base(p + j, x + j, kq + j, np - j, nexp, ncand, out);
}

#endif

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
#ifdef QUARVEL_X86
    if (cpu_avx2() && ncand < (1u << 31)) {
        steps32_avx2(p, x, kq, np, nexp, ncand, out);
        return;
    }
#endif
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
