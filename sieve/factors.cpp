// The smallest factor of each removed candidate (--factors). The candidates
// removed beyond the lower depth are a small set R per exponent: the bits
// set at the lower depth and clear at the end. The primes above the lower
// depth are taken again in slices, started once at the batch's first
// exponent and stepped through its exponents by one halving each, as the
// sparse stage does; a class that lands on a bit of R is noted with its
// prime. Slices run on several threads at once, each lowering the bit's
// smallest prime so far: the result does not depend on which thread ran what.
#include "quarvel/factors.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "classes.h"
#include "cpu.h"
#include "engine.h"
#include "primes.h"

#ifdef QUARVEL_X86
#include <immintrin.h>
#endif

namespace {

// R, and for each of its bits the smallest prime noted so far (times two,
// plus the form class), which every thread lowers as it finds one.
struct batch_view {
    const uint64_t* removed;
    const uint32_t* rank;  // bits of R before each word
    std::atomic<uint64_t>* best;
    uint64_t stride;
    uint32_t nexp;
    uint32_t ncand;
    uint32_t count;  // form classes per prime
};

inline void note(const batch_view& v, uint32_t e, uint32_t i, uint64_t p, uint8_t which)
{
    const uint64_t w = e * v.stride + i / 64;
    const uint64_t bits = v.removed[w];
    if (!((bits >> (i % 64)) & 1))
        return;
    const uint32_t at =
        v.rank[w] + uint32_t(__builtin_popcountll(bits & ((uint64_t(1) << (i % 64)) - 1)));
    const uint64_t mine = p << 1 | which;
    uint64_t held = v.best[at].load(std::memory_order_relaxed);
    while (mine < held && !v.best[at].compare_exchange_weak(held, mine, std::memory_order_relaxed))
        ;
}

// Every index i, i+p, ... below ncand of exponent e that is in R.
inline void note_run(const batch_view& v, uint32_t e, uint64_t i, uint64_t p, uint8_t which)
{
    for (; i < v.ncand; i += p)
        note(v, e, uint32_t(i), p, which);
}

template <class U>
void steps_plain(const U* moduli, U* x, const U* kq, uint32_t nent, const batch_view& v)
{
    for (uint32_t j = 0; j < nent; ++j) {
        U m = moduli[j], c = x[j], q = kq[j];
        const uint8_t which = uint8_t(j % v.count);
        for (uint32_t e = 0; e < v.nexp; ++e) {
            if (c < v.ncand)
                note_run(v, e, c, m, which);
            if constexpr (sizeof(U) == 4)
                c = next_class(c, m, q);
            else
                c = next_class64(c, m, q);
        }
    }
}

#ifdef QUARVEL_X86
// Registers that had a class inside the range, with their exponent and first
// entry: the stepping loop only appends to it, with no branch on a hit.
struct class_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint32_t x[cap][8];
    uint32_t e[cap];
    uint32_t j[cap];
    uint32_t n = 0;
};

void flush_log(class_log& log, const uint32_t* moduli, const batch_view& v)
{
    for (uint32_t r = 0; r < log.n; ++r)
        for (uint32_t l = 0; l < 8; ++l)
            if (log.x[r][l] < v.ncand) {
                const uint32_t j = log.j[r] + l;
                note_run(v, log.e[r], log.x[r][l], moduli[j], uint8_t(j % v.count));
            }
    log.n = 0;
}

// Eight registers of eight classes through every exponent.
AVX2_FN uint32_t steps_avx2(const uint32_t* moduli, uint32_t* x, const uint32_t* kq,
                            uint32_t nent, const batch_view& v)
{
    constexpr int regs = 8;
    const uint32_t done = nent / (8 * regs) * (8 * regs);
    const __m256i vn = _mm256_set1_epi32(int(v.ncand));
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    class_log log;
    for (uint32_t j0 = 0; j0 < done; j0 += 8 * regs) {
        __m256i vp[regs], va[regs], vb[regs], vx[regs];
        for (int r = 0; r < regs; ++r) {
            const uint32_t j = j0 + 8 * uint32_t(r);
            vp[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(moduli + j));
            __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kq + j));
            va[r] = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_add_epi32(vp[r], one), 1), q);
            vb[r] = _mm256_sub_epi32(zero, q);
            vx[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
        }
        uint32_t n = log.n;
        for (uint32_t e = 0; e < v.nexp; ++e) {
            if (n > class_log::cap - regs) {
                log.n = n;
                flush_log(log, moduli, v);
                n = 0;
            }
            for (int r = 0; r < regs; ++r) {
                __m256i c = _mm256_cmpgt_epi32(vn, vx[r]);
                _mm256_store_si256(reinterpret_cast<__m256i*>(log.x[n]), vx[r]);
                log.e[n] = e;
                log.j[n] = j0 + 8 * uint32_t(r);
                n += uint32_t(!_mm256_testz_si256(c, c));
                __m256i s = _mm256_slli_epi32(vx[r], 31);
                __m256i ab = _mm256_castps_si256(
                    _mm256_blendv_ps(_mm256_castsi256_ps(vb[r]), _mm256_castsi256_ps(va[r]),
                                     _mm256_castsi256_ps(s)));
                __m256i d = _mm256_add_epi32(_mm256_srli_epi32(vx[r], 1), ab);
                vx[r] = _mm256_min_epu32(d, _mm256_add_epi32(d, vp[r]));
            }
        }
        log.n = n;
    }
    flush_log(log, moduli, v);
    return done;
}

// Primes far longer than the range go through windows of w exponents, as
// in the sparse stage: in k residues r (the class of k itself), a k of the
// range reached within the window is r = k * 2^j exactly while
// kmax * 2^(w-1) < p, so one test covers w exponents, and one Montgomery
// reduction by 2^w takes r to the next window. The window for primes from p
// on, or 0 where windows do not pay.
uint32_t window_for(uint64_t p, uint32_t kmax)
{
    uint32_t w = 0;
    while (w < 16 && (uint64_t(kmax) << (w + 4)) < p)
        ++w;
    return w >= 3 ? w : 0;
}

struct window_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint32_t r[cap][8];
    uint32_t e0[cap];
    uint32_t j[cap];
    uint8_t len[cap];
    uint32_t n = 0;
};

// A lane's trailing zeros come from its lowest set bit (below 2^31) as the
// exponent of a float; only the lanes whose zeros fall in the window and
// whose k lies in the range are looked up in R.
AVX2_FN void flush_windows(window_log& log, const uint32_t* moduli, uint32_t kc, uint32_t kmax,
                           const batch_view& v)
{
    const __m256i vlo = _mm256_set1_epi32(int(kc) - 1), vhi = _mm256_set1_epi32(int(kmax) + 1);
    const __m256i bias = _mm256_set1_epi32(127);
    alignas(32) uint32_t zs[8], ks[8];
    for (uint32_t i = 0; i < log.n; ++i) {
        __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(log.r[i]));
        __m256i low = _mm256_and_si256(r, _mm256_sub_epi32(_mm256_setzero_si256(), r));
        __m256i z = _mm256_sub_epi32(
            _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(low)), 23), bias);
        __m256i k = _mm256_srlv_epi32(r, z);
        __m256i ok = _mm256_and_si256(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(int(log.len[i])), z),
            _mm256_and_si256(_mm256_cmpgt_epi32(k, vlo), _mm256_cmpgt_epi32(vhi, k)));
        uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
        if (!m)
            continue;
        _mm256_store_si256(reinterpret_cast<__m256i*>(zs), z);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ks), k);
        for (; m; m &= m - 1) {
            const uint32_t l = uint32_t(__builtin_ctz(m)), j = log.j[i] + l;
            note(v, log.e0[i] + zs[l], (ks[l] - kc) / 2, moduli[j], uint8_t(j % v.count));
        }
    }
    log.n = 0;
}

// Four registers of eight entries from entry j0, all of window w.
AVX2_FN void window_block(const uint32_t* moduli, const uint32_t* x, uint32_t j0, uint32_t w,
                          uint32_t kc, uint32_t kmax, const batch_view& v, window_log& log)
{
    constexpr int regs = 4;
    const __m256i two = _mm256_set1_epi32(2), mask = _mm256_set1_epi32(int((1u << w) - 1));
    const __m256i vkc = _mm256_set1_epi32(int(kc));
    __m256i vr[regs], vmu[regs], vhi[regs], vlo[regs];
    for (int r = 0; r < regs; ++r) {
        const uint32_t j = j0 + 8 * uint32_t(r);
        __m256i vp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(moduli + j));
        // r = (kc + 2x) mod p, kc below p.
        __m256i d = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j)), 1);
        d = _mm256_min_epu32(d, _mm256_sub_epi32(d, vp));
        d = _mm256_add_epi32(d, vkc);
        vr[r] = _mm256_min_epu32(d, _mm256_sub_epi32(d, vp));
        __m256i inv = vp;  // p^-1 mod 2^w: 3 correct bits, doubled three times
        for (int i = 0; i < 3; ++i)
            inv = _mm256_mullo_epi32(inv, _mm256_sub_epi32(two, _mm256_mullo_epi32(vp, inv)));
        vmu[r] = _mm256_sub_epi32(_mm256_setzero_si256(), inv);
        vhi[r] = _mm256_srli_epi32(vp, int(w));
        vlo[r] = _mm256_and_si256(vp, mask);
    }
    const __m128i sw = _mm_cvtsi32_si128(int(w));
    uint32_t n = log.n;
    for (uint32_t e0 = 0; e0 < v.nexp; e0 += w) {
        const uint32_t len = std::min(w, v.nexp - e0);
        const __m256i lim = _mm256_set1_epi32(int((uint64_t(kmax) << (len - 1)) + 1));
        if (n > window_log::cap - regs) {
            log.n = n;
            flush_windows(log, moduli, kc, kmax, v);
            n = 0;
        }
        for (int r = 0; r < regs; ++r) {
            __m256i c = _mm256_cmpgt_epi32(lim, vr[r]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(log.r[n]), vr[r]);
            log.e0[n] = e0;
            log.j[n] = j0 + 8 * uint32_t(r);
            log.len[n] = uint8_t(len);
            n += uint32_t(!_mm256_testz_si256(c, c));
            if (len == w) {
                __m256i lo = _mm256_and_si256(vr[r], mask);
                __m256i m = _mm256_and_si256(_mm256_mullo_epi32(lo, vmu[r]), mask);
                __m256i t =
                    _mm256_srl_epi32(_mm256_add_epi32(lo, _mm256_mullo_epi32(m, vlo[r])), sw);
                vr[r] = _mm256_add_epi32(_mm256_add_epi32(_mm256_srl_epi32(vr[r], sw), t),
                                         _mm256_mullo_epi32(m, vhi[r]));
            }
        }
    }
    log.n = n;
}

// The entries from the first that go through windows, as far as the primes
// are long enough beside the range; how many were done.
AVX2_FN uint32_t windows_avx2(const uint32_t* moduli, const uint32_t* x, uint32_t nent,
                              uint32_t kc, const batch_view& v)
{
    const uint32_t kmax = kc + 2 * (v.ncand - 1);
    window_log log;
    uint32_t j = 0;
    for (; j + 32 <= nent; j += 32) {
        const uint32_t w = window_for(moduli[j], kmax);
        if (!w)
            break;
        window_block(moduli, x, j, w, kc, kmax, v, log);
    }
    flush_windows(log, moduli, kc, kmax, v);
    return j;
}
#endif

struct slice_work_area {
    prime_stream ps;
    std::vector<uint32_t> p32, m32, x32, kq32;
    std::vector<uint64_t> p64, m64, x64, kq64;
};

void note_slice(const factor_batch& b, const batch_view& v, uint64_t lo, uint64_t hi,
                slice_work_area& w)
{
    constexpr size_t chunk = 8192;
    const form_desc& f = form_row_of(b.form).classes;
    open_stream(w.ps, lo, hi);
    if (hi < (uint64_t(1) << 31)) {
        w.p32.resize(chunk);
        for (;;) {
            const size_t np = read_stream(w.ps, w.p32.data(), chunk);
            if (np == 0)
                break;
            w.x32.resize(np * f.count);
            w.kq32.resize(np * f.count);
            start_entries(w.p32.data(), uint32_t(np), b.n0, b.kc, f, w.x32.data(), w.kq32.data());
            expand(w.p32.data(), uint32_t(np), f.count, w.m32);
            const uint32_t nent = uint32_t(np * f.count);
            // The vector part takes whole registers, a multiple of the
            // classes per prime, so the plain loop's entries keep theirs.
            uint32_t j = 0;
#ifdef QUARVEL_X86
            if (cpu_avx2() && v.ncand < (1u << 31)) {
                // Steps up to where windows pay (the primes increase), then
                // windows.
                const uint32_t kmax = b.kc + 2 * (v.ncand - 1);
                uint32_t upto = 0;
                while (upto < nent && !window_for(w.m32[upto], kmax))
                    upto = std::min(nent, upto + 64);
                j = steps_avx2(w.m32.data(), w.x32.data(), w.kq32.data(), upto, v);
                if (j == upto)
                    j += windows_avx2(w.m32.data() + j, w.x32.data() + j, nent - j, b.kc, v);
            }
#endif
            steps_plain<uint32_t>(w.m32.data() + j, w.x32.data() + j, w.kq32.data() + j,
                                  nent - j, v);
        }
        return;
    }
    w.p64.resize(chunk);
    for (;;) {
        const size_t np = read_stream(w.ps, w.p64.data(), chunk);
        if (np == 0)
            break;
        w.x64.resize(np * f.count);
        w.kq64.resize(np * f.count);
        start_entries64(w.p64.data(), uint32_t(np), b.n0, b.kc, f, w.x64.data(), w.kq64.data());
        expand(w.p64.data(), uint32_t(np), f.count, w.m64);
        steps_plain<uint64_t>(w.m64.data(), w.x64.data(), w.kq64.data(), uint32_t(np * f.count),
                              v);
    }
}

// R: the bits of the lower set that the end cleared.
std::vector<uint64_t> removed_rows(const factor_batch& b, unsigned threads)
{
    const uint64_t words = b.stride;
    std::vector<uint64_t> lower;
    const uint64_t* low = b.lower_rows;
    if (!low) {
        // The exponents shared over the threads, a job each.
        lower.assign(words * b.nexp + 1, 0);
        threads = std::max(1u, std::min(threads, b.nexp));
        auto part = [&](unsigned t) {
            const uint32_t e0 = uint32_t(uint64_t(b.nexp) * t / threads);
            const uint32_t e1 = uint32_t(uint64_t(b.nexp) * (t + 1) / threads);
            if (e1 == e0)
                return;
            sieve_job job;
            job.n0 = b.n0 + e0;
            job.nexp = e1 - e0;
            job.kc = b.kc;
            job.ncand = uint32_t(b.ncand);
            job.pmax = b.plo;
            job.form = b.form;
            job.out = lower.data() + e0 * words;
            job.out_stride = words;
            std::vector<uint32_t> surv(job.nexp, 0);
            sieve_scratch scr;
            sieve_range(job, surv.data(), scr);
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(part, t);
        part(0);
        for (std::thread& th : pool)
            th.join();
        low = lower.data();
    }
    std::vector<uint64_t> rem(words * b.nexp + 1, 0);
    for (uint64_t w = 0; w < words * b.nexp; ++w)
        rem[w] = low[w] & ~b.final_rows[w];
    // No bit past the range.
    if (b.ncand % 64)
        for (uint32_t e = 0; e < b.nexp; ++e)
            rem[e * words + b.ncand / 64] &= (uint64_t(1) << (b.ncand % 64)) - 1;
    return rem;
}

}  // namespace

std::vector<factor_line> find_factors(const factor_batch& b, unsigned threads)
{
    std::vector<factor_line> lines;
    if (b.nexp == 0 || b.ncand == 0 || b.pmax <= b.plo)
        return lines;
    const std::vector<uint64_t> rem = removed_rows(b, threads);
    std::vector<uint32_t> rank(rem.size());
    uint32_t left = 0;
    for (size_t w = 0; w < rem.size(); ++w) {
        rank[w] = left;
        left += uint32_t(__builtin_popcountll(rem[w]));
    }
    if (left == 0)
        return lines;
    std::vector<std::atomic<uint64_t>> best(left);
    for (auto& held : best)
        held.store(~uint64_t(0), std::memory_order_relaxed);
    batch_view v{rem.data(), rank.data(), best.data(), b.stride, b.nexp, uint32_t(b.ncand),
                 form_row_of(b.form).classes.count};

    // Slices of the primes above plo: wide enough that starting one costs
    // little, narrow enough that the threads share the work evenly.
    std::vector<std::pair<uint64_t, uint64_t>> slices;
    for (uint64_t lo = b.plo + 1; lo <= b.pmax;) {
        uint64_t width = std::max<uint64_t>(uint64_t(1) << 20, lo >> 6);
        uint64_t hi = std::min(b.pmax, lo + width - 1);
        slices.emplace_back(lo, hi);
        if (hi == b.pmax)
            break;
        lo = hi + 1;
    }
    threads = std::max(1u, std::min<unsigned>(threads, unsigned(slices.size())));
    std::atomic<size_t> next{0};
    auto work = [&] {
        slice_work_area w;
        for (size_t s; (s = next.fetch_add(1)) < slices.size();)
            note_slice(b, v, slices[s].first, slices[s].second, w);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& th : pool)
        th.join();

    lines.reserve(left);
    for (uint32_t e = 0; e < b.nexp; ++e)
        for (uint64_t w = 0; w < b.stride; ++w)
            for (uint64_t bits = rem[e * b.stride + w]; bits; bits &= bits - 1) {
                const uint64_t i = 64 * w + uint64_t(__builtin_ctzll(bits));
                const uint64_t word = rem[e * b.stride + w];
                const uint32_t at = rank[e * b.stride + w] +
                                    uint32_t(__builtin_popcountll(word & ((uint64_t(1) << (i % 64)) - 1)));
                const uint64_t held = best[at].load(std::memory_order_relaxed);
                lines.push_back({b.n0 + e, uint64_t(b.kc) + 2 * i, held >> 1, uint8_t(held & 1)});
            }
    return lines;
}
