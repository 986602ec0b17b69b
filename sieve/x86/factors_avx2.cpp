// The factor search's steps for AVX2: eight registers of classes stepped
// through every exponent with a log of the registers that hit, then windows
// of exponents for the primes far longer than the k range (factors_body.h).
#include "simd.h"

#ifdef QUARVEL_X86
#include <algorithm>

#include "x86/kernels.h"

namespace quarvel {

namespace {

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
QUARVEL_AVX2 uint32_t steps_avx2(const uint32_t* moduli, uint32_t* x, const uint32_t* kq,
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
                __m256i ab = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(vb[r]),
                                                                  _mm256_castsi256_ps(va[r]),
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
QUARVEL_AVX2 void flush_windows(window_log& log, const uint32_t* moduli, uint32_t kc, uint32_t kmax,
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
QUARVEL_AVX2 void window_block(const uint32_t* moduli, const uint32_t* x, uint32_t j0, uint32_t w,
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
        __m256i d =
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j)), 1);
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
QUARVEL_AVX2 uint32_t windows_avx2(const uint32_t* moduli, const uint32_t* x, uint32_t nent,
                                   uint32_t kc, const batch_view& v)
{
    const uint32_t kmax = uint32_t(kc + 2 * (v.ncand - 1));
    window_log log;
    uint32_t j = 0;
    for (; j + 32 <= nent; j += 32) {
        const uint32_t w = factor_window(moduli[j], kmax);
        if (!w)
            break;
        window_block(moduli, x, j, w, kc, kmax, v, log);
    }
    flush_windows(log, moduli, kc, kmax, v);
    return j;
}

}  // namespace

uint32_t factor_steps_avx2(const uint32_t* moduli, uint32_t* x, const uint32_t* kq, uint32_t nent,
                           uint64_t kc, const batch_view& v)
{
    if (v.ncand >= (1u << 31))
        return 0;  // the lanes compare signed
    // Steps up to where windows pay (the primes increase), then windows,
    // whose k residues lie below the primes (below 2^31): so does kmax.
    const uint64_t kmax = kc + 2 * (uint64_t(v.ncand) - 1);
    uint32_t upto = 0;
    while (upto < nent && !factor_window(moduli[upto], kmax))
        upto = std::min(nent, upto + 64);
    uint32_t j = steps_avx2(moduli, x, kq, upto, v);
    if (j == upto && j < nent)
        j += windows_avx2(moduli + j, x + j, nent - j, uint32_t(kc), v);
    return j;
}

}  // namespace quarvel
#endif
