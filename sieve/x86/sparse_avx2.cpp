// The sparse stage's steps for AVX2: eight classes to a register below 2^31
// and four in 64-bit lanes above, and for the primes far longer than the
// range, windows of exponents (see below). How a step works is told in
// sparse.cpp.
#include "simd.h"

#ifdef QUARVEL_X86
#include <algorithm>
#include <vector>

#include "sparse.h"
#include "sparse_body.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

QUARVEL_AVX2 inline __m256i load8(const uint32_t* a)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}

// Where a register of classes had a hit: the classes and the exponent, kept
// so that the vector loop only appends to a log and never leaves its
// registers for the bookkeeping of a hit.
struct hit_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint32_t x[cap][8];
    uint32_t at[cap];  // exponent
    uint32_t j[cap];   // the register's first prime, from the slice's first
    uint32_t n = 0;
};

// For each mask of eight lanes, the lanes that are set, first to last: the
// indices that move them to the front of a register.
struct lane_table {
    uint64_t idx[256];
    lane_table()
    {
        for (uint32_t m = 0; m < 256; ++m) {
            uint64_t v = 0;
            uint32_t k = 0;
            for (uint32_t l = 0; l < 8; ++l)
                if (m >> l & 1)
                    v |= uint64_t(l) << (8 * k++);
            idx[m] = v;
        }
    }
};
const lane_table lanes;

// Hits gathered from a log before they are kept: the index and the exponent
// of each, with room past the end for a register's worth of lanes.
struct hit_buf {
    static constexpr uint32_t cap = hit_log::cap * 8;
    alignas(32) uint32_t x[cap + 8];
    alignas(32) uint32_t e[cap + 16];
    alignas(32) uint32_t p[cap + 8];  // the primes, where they are kept
    uint32_t n = 0;
};

}  // namespace

// The hits (index hx[i], exponent he[i], i < k) kept in the hit set. Those
// on indices already eliminated go first, without a branch; then the
// buckets are worked out, then the pushes are made with the page slot of a
// push a few ahead asked for, so that the misses on scattered pages
// overlap. he needs room for k + 8 entries. With with_prime, hp[i] is the
// prime of each, kept beside it.
template <bool with_prime>
QUARVEL_AVX2 void keep_index_hits_avx2(uint32_t* hx, uint32_t* he, uint32_t* hp, uint32_t k,
                                       hit_set& out)
{
    if (out.filter) {
        const hit_filter& f = *out.filter;
        const uint64_t* bits = f.bits;
        const uint32_t* rd = f.rd.data();
        auto dead = [bits](uint32_t i, uint32_t r) {
            uint32_t c = uint32_t((uint64_t(i) + r) % filter_period);
            return (bits[c >> 6] >> (c & 63)) & 1;
        };
        uint32_t kept = 0;
        if (f.count == 1) {
            for (uint32_t i = 0; i < k; ++i) {
                uint32_t x = hx[i], e = he[i];
                hx[kept] = x;
                he[kept] = e;
                if constexpr (with_prime)
                    hp[kept] = hp[i];
                kept += uint32_t(!dead(x, rd[e]));
            }
        } else {
            for (uint32_t i = 0; i < k; ++i) {
                uint32_t x = hx[i], e = he[i];
                hx[kept] = x;
                he[kept] = e;
                if constexpr (with_prime)
                    hp[kept] = hp[i];
                kept += uint32_t(!(dead(x, rd[2 * e]) | dead(x, rd[2 * e + 1])));
            }
        }
        k = kept;
    }
    push_index_hits_avx2<with_prime>(hx, he, hp, k, out);
}

// The pushes alone, for hits already filtered: the buckets are worked out
// first, then each push asks for the page slot of the one eight ahead.
template <bool with_prime>
QUARVEL_AVX2 void push_index_hits_avx2(const uint32_t* hx, uint32_t* he, const uint32_t* hp,
                                       uint32_t k, hit_set& out)
{
    uint32_t* bk = he;
    for (uint32_t i = 0; i < k; ++i)
        bk[i] = he[i] * out.nunits + hx[i] / tune::unit_bits;
    for (uint32_t i = k; i < k + 8; ++i)
        bk[i] = 0;  // the last pushes ask for bucket 0, which does no harm
    for (uint32_t i = 0; i < k; ++i) {
        __builtin_prefetch(out.at[bk[i + 8]], 1);
        // The prime's slot lies in another part of the chunk: a miss of
        // its own, overlapped the same way.
        if constexpr (with_prime)
            __builtin_prefetch(prime_slot(out.at[bk[i + 8]]), 1);
        push_to<with_prime>(out, bk[i], uint16_t(hx[i] % tune::unit_bits),
                            with_prime ? hp[i] : 0);
    }
}

template void keep_index_hits_avx2<false>(uint32_t*, uint32_t*, uint32_t*, uint32_t, hit_set&);
template void keep_index_hits_avx2<true>(uint32_t*, uint32_t*, uint32_t*, uint32_t, hit_set&);
template void push_index_hits_avx2<false>(const uint32_t*, uint32_t*, const uint32_t*, uint32_t,
                                          hit_set&);
template void push_index_hits_avx2<true>(const uint32_t*, uint32_t*, const uint32_t*, uint32_t,
                                         hit_set&);

namespace {

// The hits of the buffer, kept and emptied.
template <bool with_prime>
QUARVEL_AVX2 void keep_hits(hit_buf& hb, hit_set& out)
{
    keep_index_hits_avx2<with_prime>(hb.x, hb.e, hb.p, hb.n, out);
    hb.n = 0;
}

// The hits of the logged registers, gathered without a branch per hit so
// that no mispredicted branch stands between two pushes. A prime at least
// ncand long hits once: then the hit lanes of every register are packed
// together by one permutation. A shorter one walks its run of hits in a
// loop that mispredicts only at its end.
template <bool with_prime>
QUARVEL_AVX2 void flush_log(hit_log& log, const uint32_t* p, uint32_t ncand, hit_set& out)
{
    const __m256i vn = _mm256_set1_epi32(int(ncand));
    const bool once = p[0] >= ncand;  // the primes increase
    hit_buf hb;
    if (once) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < log.n; ++i) {
            __m256i vx = _mm256_load_si256(reinterpret_cast<const __m256i*>(log.x[i]));
            uint32_t m =
                uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(vn, vx))));
            __m256i idx = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(lanes.idx[m])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(hb.x + k),
                                _mm256_permutevar8x32_epi32(vx, idx));
            if constexpr (with_prime)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(hb.p + k),
                                    _mm256_permutevar8x32_epi32(load8(p + log.j[i]), idx));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(hb.e + k),
                                _mm256_set1_epi32(int(log.at[i])));
            k += uint32_t(__builtin_popcount(m));
        }
        hb.n = k;
    } else {
        for (uint32_t i = 0; i < log.n; ++i) {
            uint32_t e = log.at[i], j = log.j[i];
            __m256i vx = _mm256_load_si256(reinterpret_cast<const __m256i*>(log.x[i]));
            uint32_t m =
                uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(vn, vx))));
            for (; m; m &= m - 1) {
                uint32_t l = uint32_t(__builtin_ctz(m));
                const uint64_t step = p[j + l];
                for (uint64_t x = log.x[i][l]; x < ncand; x += step) {
                    hb.x[hb.n] = uint32_t(x);
                    hb.e[hb.n] = e;
                    if constexpr (with_prime)
                        hb.p[hb.n] = uint32_t(step);
                    if (++hb.n == hit_buf::cap)
                        keep_hits<with_prime>(hb, out);
                }
            }
        }
    }
    keep_hits<with_prime>(hb, out);
    log.n = 0;
}

// V registers of eight classes each, those of the primes from ps[j0],
// stepped through the g exponents from e0: the steps of different registers
// are independent, which hides each step's latency. The log is flushed only
// when full, so that a short group (one exponent, where the k range is
// long) does not pay a flush for its few hits.
template <int V, bool with_prime>
QUARVEL_AVX2 inline void steps32_block(const uint32_t* ps, uint32_t j0, uint32_t* x,
                                       const uint32_t* av, const uint32_t* bv, uint32_t e0,
                                       uint32_t g, uint32_t ncand, hit_set& out, hit_log& log)
{
    const uint32_t* p = ps + j0;
    x += j0;
    av += j0;
    bv += j0;
    const __m256i vn = _mm256_set1_epi32(int(ncand));
    __m256i vp[V], va[V], vb[V], vx[V];
    for (int v = 0; v < V; ++v) {
        vp[v] = load8(p + 8 * v);
        va[v] = load8(av + 8 * v);
        vb[v] = load8(bv + 8 * v);
        vx[v] = load8(x + 8 * v);
    }
    uint32_t n = log.n;  // in a register: the log's count is on every step's path
    for (uint32_t e = e0; e < e0 + g; ++e) {
        // Every register is written to the log, which keeps it only when
        // one of its classes hit: no branch on the hits themselves.
        if (n > hit_log::cap - V) {
            log.n = n;
            flush_log<with_prime>(log, ps, ncand, out);
            n = 0;
        }
        for (int v = 0; v < V; ++v) {
            __m256i c = _mm256_cmpgt_epi32(vn, vx[v]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(log.x[n]), vx[v]);
            log.at[n] = e;
            log.j[n] = j0 + 8 * uint32_t(v);
            n += uint32_t(!_mm256_testz_si256(c, c));
            __m256i s = _mm256_slli_epi32(vx[v], 31);
            __m256i ab = _mm256_castps_si256(_mm256_blendv_ps(
                _mm256_castsi256_ps(vb[v]), _mm256_castsi256_ps(va[v]), _mm256_castsi256_ps(s)));
            __m256i d = _mm256_add_epi32(_mm256_srli_epi32(vx[v], 1), ab);
            vx[v] = _mm256_min_epu32(d, _mm256_add_epi32(d, vp[v]));
        }
    }
    log.n = n;
    for (int v = 0; v < V; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 8 * v), vx[v]);
}

// All the entries are taken through the exponents a group at a time: every
// hit of a group lands among the buckets of its exponents, so the pages being
// filled stay in the last-level cache, where hits spread over the buckets of
// all a block's exponents would find each page gone by the time it is filled
// again. Each group reads the entries once, so a group holds as many
// exponents as that allows: few where a block's k range is long, many where
// it is short.
template <bool with_prime>
QUARVEL_AVX2 void steps32_avx2(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                               uint32_t nexp, uint32_t ncand, hit_set& out, uint32_t* av,
                               uint32_t* bv)
{
    const uint32_t group =
        std::max<uint32_t>(1, tune::group_buckets / std::max<uint32_t>(1, out.nunits));
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    const uint32_t n = np / 64 * 64;
    for (uint32_t j = 0; j < n; j += 8) {
        __m256i q = load8(kq + j);
        __m256i h = _mm256_srli_epi32(_mm256_add_epi32(load8(p + j), one), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(av + j), _mm256_sub_epi32(h, q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bv + j), _mm256_sub_epi32(zero, q));
    }
    hit_log log;
    for (uint32_t e0 = 0; e0 < nexp; e0 += group) {
        uint32_t g = std::min(group, nexp - e0);
        for (uint32_t j = 0; j < n; j += 64)
            steps32_block<8, with_prime>(p, j, x, av, bv, e0, g, ncand, out, log);
    }
    flush_log<with_prime>(log, p, ncand, out);
    steps_base<uint32_t, with_prime>(p + n, x + n, kq + n, np - n, nexp, ncand, out);
}

// Primes far longer than the range, counted in k residues r (the class of k
// itself) rather than indices: r at exponent n+j is r * 2^-j, and while
// kmax * 2^(w-1) < p, a k of the range reached within w exponents is r =
// k * 2^j exactly, so r's trailing zeros tell the exponent and the rest the
// k. One test of r against kmax * 2^(w-1) covers w exponents, and one
// Montgomery reduction by 2^w takes r to the next window:
//   r * 2^-w = (r + m*p) / 2^w  with  m = -r * p^-1 mod 2^w,
// done in 32-bit lanes as r_hi + m*p_hi + (r_lo + m*p_lo) / 2^w, so that no
// product passes 2^32, and below p without a correction since r < p.
struct window_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint32_t r[cap][8];
    uint32_t e0[cap];
    uint32_t j[cap];  // the register's first prime, where the primes are kept
    uint8_t len[cap];
    uint32_t n = 0;
};

// The hits of the logged registers, eight lanes at once: a lane's trailing
// zeros come from its lowest set bit (below 2^31) as the exponent of a float,
// and only the lanes whose zeros fall in the window and whose k lies in the
// range are left for the pushes.
template <bool with_prime>
QUARVEL_AVX2 void flush_windows(window_log& log, const uint32_t* p, uint64_t kc, uint64_t kmax,
                                hit_set& out)
{
    const __m256i vlo = _mm256_set1_epi32(int(kc) - 1), vhi = _mm256_set1_epi32(int(kmax) + 1);
    const __m256i bias = _mm256_set1_epi32(127);
    alignas(32) uint32_t js[8], ks[8];
    for (uint32_t i = 0; i < log.n; ++i) {
        __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(log.r[i]));
        __m256i low = _mm256_and_si256(r, _mm256_sub_epi32(_mm256_setzero_si256(), r));
        __m256i j = _mm256_sub_epi32(
            _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(low)), 23), bias);
        __m256i k = _mm256_srlv_epi32(r, j);
        __m256i ok = _mm256_and_si256(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(int(log.len[i])), j),
            _mm256_and_si256(_mm256_cmpgt_epi32(k, vlo), _mm256_cmpgt_epi32(vhi, k)));
        uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
        if (!m)
            continue;
        _mm256_store_si256(reinterpret_cast<__m256i*>(js), j);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ks), k);
        for (; m; m &= m - 1) {
            uint32_t l = uint32_t(__builtin_ctz(m));
            uint32_t e = log.e0[i] + js[l], at = (ks[l] - kc) / 2;
            keep_hit<with_prime>(out, e, at, with_prime ? p[log.j[i] + l] : 0);
        }
    }
    log.n = 0;
}

// The registers' first prime is entry j0 of ps.
template <int V, bool with_prime>
QUARVEL_AVX2 inline void window_block(const uint32_t* ps, uint32_t j0, const uint32_t* x,
                                      uint32_t w, uint32_t nexp, uint64_t kc, uint64_t kmax,
                                      hit_set& out, window_log& log)
{
    const uint32_t* p = ps + j0;
    const __m256i two = _mm256_set1_epi32(2), mask = _mm256_set1_epi32(int((1u << w) - 1));
    const __m256i vkc = _mm256_set1_epi32(int(kc));
    __m256i vr[V], vmu[V], vhi[V], vlo[V];
    for (int v = 0; v < V; ++v) {
        __m256i vp = load8(p + 8 * v);
        // r = (kc + 2x) mod p, kc below p.
        __m256i d = _mm256_slli_epi32(load8(x + 8 * v), 1);
        d = _mm256_min_epu32(d, _mm256_sub_epi32(d, vp));
        d = _mm256_add_epi32(d, vkc);
        vr[v] = _mm256_min_epu32(d, _mm256_sub_epi32(d, vp));
        __m256i inv = vp;  // -p^-1 mod 2^w, 3 correct bits and doubling
        for (int i = 0; i < 3; ++i)
            inv = _mm256_mullo_epi32(inv, _mm256_sub_epi32(two, _mm256_mullo_epi32(vp, inv)));
        vmu[v] = _mm256_sub_epi32(_mm256_setzero_si256(), inv);
        vhi[v] = _mm256_srli_epi32(vp, int(w));
        vlo[v] = _mm256_and_si256(vp, mask);
    }
    const __m128i sw = _mm_cvtsi32_si128(int(w));
    uint32_t n = log.n;
    for (uint32_t e0 = 0; e0 < nexp; e0 += w) {
        const uint32_t len = std::min(w, nexp - e0);
        const __m256i lim = _mm256_set1_epi32(int((uint64_t(kmax) << (len - 1)) + 1));
        if (n > window_log::cap - V) {
            log.n = n;
            flush_windows<with_prime>(log, ps, kc, kmax, out);
            n = 0;
        }
        for (int v = 0; v < V; ++v) {
            __m256i c = _mm256_cmpgt_epi32(lim, vr[v]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(log.r[n]), vr[v]);
            log.e0[n] = e0;
            if constexpr (with_prime)
                log.j[n] = j0 + 8 * uint32_t(v);
            log.len[n] = uint8_t(len);
            n += uint32_t(!_mm256_testz_si256(c, c));
            if (len == w) {
                __m256i lo = _mm256_and_si256(vr[v], mask);
                __m256i m = _mm256_and_si256(_mm256_mullo_epi32(lo, vmu[v]), mask);
                __m256i t =
                    _mm256_srl_epi32(_mm256_add_epi32(lo, _mm256_mullo_epi32(m, vlo[v])), sw);
                vr[v] = _mm256_add_epi32(_mm256_add_epi32(_mm256_srl_epi32(vr[v], sw), t),
                                         _mm256_mullo_epi32(m, vhi[v]));
            }
        }
    }
    log.n = n;
}

// How many entries, from the first, windows took (as far as the primes are
// long enough beside the range).
template <bool with_prime>
QUARVEL_AVX2 uint32_t windows32_avx2(const uint32_t* p, const uint32_t* x, uint32_t np,
                                     uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out)
{
    const uint64_t kmax = kc + 2 * (ncand - 1);
    window_log log;
    uint32_t j = 0;
    for (; j + 32 <= np; j += 32) {
        uint32_t w = window_for(p[j], kmax);
        if (!w)
            break;
        window_block<4, with_prime>(p, j, x + j, w, nexp, kc, kmax, out, log);
    }
    flush_windows<with_prime>(log, p, kc, kmax, out);
    return j;
}

// Wide primes (from 2^31), four classes to a register in 64-bit lanes, the
// same step and log as above. Such a prime is longer than any block's k
// range, so every hit is a single one.
QUARVEL_AVX2 inline __m256i load4(const uint64_t* a)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}

struct wide_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint64_t x[cap][4];
    uint32_t at[cap];  // the exponent
    uint32_t n = 0;
};

void flush_wide(wide_log& log, uint32_t ncand, hit_set& out)
{
    for (uint32_t i = 0; i < log.n; ++i)
        for (uint32_t l = 0; l < 4; ++l)
            if (log.x[i][l] < ncand)
                keep_hit(out, log.at[i], uint32_t(log.x[i][l]));
    log.n = 0;
}

// The windows of exponents for wide primes, four k residues to a register in
// 64-bit lanes. The reduction by 2^w (w <= 16) splits p into p_lo (its low w
// bits) and p_hi, and p_hi once more at 32 bits, so that every product is a
// 32x32-bit one.
struct wide_window_log {
    static constexpr uint32_t cap = 256;
    alignas(32) uint64_t r[cap][4];
    uint32_t e0[cap];
    uint8_t len[cap];
    uint32_t n = 0;
};

// The same four lanes at once: a window is at most 16 exponents, so a lane
// that hits has its lowest set bit below 2^16, whose float exponent (from
// the low 32 bits) gives the trailing zeros.
QUARVEL_AVX2 void flush_wide_windows(wide_window_log& log, uint64_t kc, uint64_t kmax, hit_set& out)
{
    const __m256i vlo = _mm256_set1_epi64x(int64_t(kc) - 1);
    const __m256i vhi = _mm256_set1_epi64x(int64_t(kmax) + 1);
    const __m256i bias = _mm256_set1_epi64x(127), low32 = _mm256_set1_epi64x(0xffffffff);
    alignas(32) uint64_t js[4], ks[4];
    for (uint32_t i = 0; i < log.n; ++i) {
        __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(log.r[i]));
        __m256i inside = _mm256_set1_epi64x(int64_t((uint64_t(1) << log.len[i]) - 1));
        __m256i low = _mm256_and_si256(r, _mm256_sub_epi64(_mm256_setzero_si256(), r));
        __m256i in = _mm256_cmpgt_epi64(_mm256_and_si256(r, inside), _mm256_setzero_si256());
        __m256i j = _mm256_sub_epi64(
            _mm256_srli_epi64(
                _mm256_and_si256(
                    _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_and_si256(low, low32))), low32),
                23),
            bias);
        j = _mm256_and_si256(j, in);  // lanes outside the window: any shift will do
        __m256i k = _mm256_srlv_epi64(r, j);
        __m256i ok = _mm256_and_si256(
            in, _mm256_and_si256(_mm256_cmpgt_epi64(k, vlo), _mm256_cmpgt_epi64(vhi, k)));
        uint32_t m = uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(ok)));
        if (!m)
            continue;
        _mm256_store_si256(reinterpret_cast<__m256i*>(js), j);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ks), k);
        for (; m; m &= m - 1) {
            uint32_t l = uint32_t(__builtin_ctz(m));
            uint32_t e = log.e0[i] + uint32_t(js[l]), at = uint32_t((ks[l] - kc) / 2);
            keep_hit(out, e, at);
        }
    }
    log.n = 0;
}

template <int V>
QUARVEL_AVX2 inline void wide_window_block(const uint64_t* p, const uint64_t* x, uint32_t w,
                                           uint32_t nexp, uint64_t kc, uint64_t kmax, hit_set& out,
                                           wide_window_log& log)
{
    const __m256i mask = _mm256_set1_epi64x(int64_t((uint64_t(1) << w) - 1));
    const __m256i vkc = _mm256_set1_epi64x(int64_t(kc)), two = _mm256_set1_epi32(2);
    __m256i vr[V], vmu[V], vlo[V], vh0[V], vh1[V];
    for (int v = 0; v < V; ++v) {
        __m256i vp = load4(p + 4 * v);
        // r = (kc + 2x) mod p, kc below p; values below 2^63 compare signed.
        __m256i d = _mm256_slli_epi64(load4(x + 4 * v), 1);
        d = _mm256_sub_epi64(d, _mm256_andnot_si256(_mm256_cmpgt_epi64(vp, d), vp));
        d = _mm256_add_epi64(d, vkc);
        vr[v] = _mm256_sub_epi64(d, _mm256_andnot_si256(_mm256_cmpgt_epi64(vp, d), vp));
        // -p^-1 mod 2^w from the low 32 bits, 3 correct bits and doubling.
        __m256i inv = vp;
        for (int i = 0; i < 3; ++i)
            inv = _mm256_mullo_epi32(inv, _mm256_sub_epi32(two, _mm256_mullo_epi32(vp, inv)));
        vmu[v] = _mm256_and_si256(_mm256_sub_epi32(_mm256_setzero_si256(), inv), mask);
        vlo[v] = _mm256_and_si256(vp, mask);
        __m256i hi = _mm256_srli_epi64(vp, int(w));
        vh0[v] = hi;  // mul_epu32 takes its low 32 bits
        vh1[v] = _mm256_srli_epi64(hi, 32);
    }
    const __m128i sw = _mm_cvtsi32_si128(int(w));
    uint32_t n = log.n;
    for (uint32_t e0 = 0; e0 < nexp; e0 += w) {
        const uint32_t len = std::min(w, nexp - e0);
        const __m256i lim = _mm256_set1_epi64x(int64_t((uint64_t(kmax) << (len - 1)) + 1));
        if (n > wide_window_log::cap - V) {
            log.n = n;
            flush_wide_windows(log, kc, kmax, out);
            n = 0;
        }
        for (int v = 0; v < V; ++v) {
            __m256i c = _mm256_cmpgt_epi64(lim, vr[v]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(log.r[n]), vr[v]);
            log.e0[n] = e0;
            log.len[n] = uint8_t(len);
            n += uint32_t(!_mm256_testz_si256(c, c));
            if (len == w) {
                __m256i lo = _mm256_and_si256(vr[v], mask);
                __m256i m = _mm256_and_si256(_mm256_mul_epu32(lo, vmu[v]), mask);
                __m256i t = _mm256_srl_epi64(_mm256_add_epi64(lo, _mm256_mul_epu32(m, vlo[v])), sw);
                __m256i mh = _mm256_add_epi64(_mm256_mul_epu32(m, vh0[v]),
                                              _mm256_slli_epi64(_mm256_mul_epu32(m, vh1[v]), 32));
                vr[v] = _mm256_add_epi64(_mm256_add_epi64(_mm256_srl_epi64(vr[v], sw), t), mh);
            }
        }
    }
    log.n = n;
}

// The entries taken by windows, from the first: as far as the primes are long
// enough beside the range.
QUARVEL_AVX2 uint32_t wide_windows_avx2(const uint64_t* p, const uint64_t* x, uint32_t np,
                                        uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out)
{
    const uint64_t kmax = kc + 2 * (ncand - 1);
    wide_window_log log;
    uint32_t j = 0;
    for (; j + 16 <= np; j += 16) {
        uint32_t w = window_for(p[j], kmax);
        if (!w)
            break;
        wide_window_block<4>(p + j, x + j, w, nexp, kc, kmax, out, log);
    }
    flush_wide_windows(log, kc, kmax, out);
    return j;
}

// Steps the wide entries through the exponents, four classes to a register;
// returns how many entries it took (whole registers' worth).
QUARVEL_AVX2 uint32_t steps64_avx2(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np,
                                   uint32_t nexp, uint32_t ncand, hit_set& out)
{
    constexpr int V = 4;
    const __m256i vn = _mm256_set1_epi64x(int64_t(ncand)), zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi64x(1);
    wide_log log;
    uint32_t j = 0;
    for (; j + 4 * V <= np; j += 4 * V) {
        __m256i vp[V], va[V], vb[V], vx[V];
        for (int v = 0; v < V; ++v) {
            vp[v] = load4(p + j + 4 * v);
            __m256i q = load4(kq + j + 4 * v);
            va[v] = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(vp[v], one), 1), q);
            vb[v] = _mm256_sub_epi64(zero, q);
            vx[v] = load4(x + j + 4 * v);
        }
        uint32_t n = log.n;
        for (uint32_t e = 0; e < nexp; ++e) {
            if (n > wide_log::cap - V) {
                log.n = n;
                flush_wide(log, ncand, out);
                n = 0;
            }
            for (int v = 0; v < V; ++v) {
                __m256i c = _mm256_cmpgt_epi64(vn, vx[v]);
                _mm256_store_si256(reinterpret_cast<__m256i*>(log.x[n]), vx[v]);
                log.at[n] = e;
                n += uint32_t(!_mm256_testz_si256(c, c));
                __m256i s = _mm256_slli_epi64(vx[v], 63);
                __m256i ab = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(vb[v]),
                                                                  _mm256_castsi256_pd(va[v]),
                                                                  _mm256_castsi256_pd(s)));
                __m256i d = _mm256_add_epi64(_mm256_srli_epi64(vx[v], 1), ab);
                __m256i neg = _mm256_cmpgt_epi64(zero, d);
                vx[v] = _mm256_add_epi64(d, _mm256_and_si256(neg, vp[v]));
            }
        }
        log.n = n;
        for (int v = 0; v < V; ++v)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j + 4 * v), vx[v]);
    }
    flush_wide(log, ncand, out);
    return j;
}

}  // namespace

QUARVEL_AVX2 void index_steps32_avx2(const uint32_t* p, uint32_t* x, const uint32_t* kq,
                                     uint32_t np, uint32_t nexp, uint32_t ncand, hit_set& out)
{
    std::vector<uint32_t> av(np), bv(np);
    if (out.primes)
        steps32_avx2<true>(p, x, kq, np, nexp, ncand, out, av.data(), bv.data());
    else
        steps32_avx2<false>(p, x, kq, np, nexp, ncand, out, av.data(), bv.data());
}

namespace {

template <bool with_prime>
QUARVEL_AVX2 void steps32_all(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                              uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out)
{
    if (ncand >= (1u << 31)) {
        steps_base<uint32_t, with_prime>(p, x, kq, np, nexp, ncand, out);
        return;
    }
    // The primes increase: the index loop up to where windows pay, and
    // windows from there (they leave the classes unstepped, which the
    // block no longer needs).
    const uint32_t a = index_part(p, np, kc, ncand);
    index_steps32_avx2(p, x, kq, a, nexp, ncand, out);
    uint32_t done = a + windows32_avx2<with_prime>(p + a, x + a, np - a, nexp, kc, ncand, out);
    steps_base<uint32_t, with_prime>(p + done, x + done, kq + done, np - done, nexp, ncand, out);
}

}  // namespace

QUARVEL_AVX2 void sparse_steps32_avx2(const uint32_t* p, uint32_t* x, const uint32_t* kq,
                                      uint32_t np, uint32_t nexp, uint64_t kc, uint32_t ncand,
                                      hit_set& out)
{
    if (out.primes)
        steps32_all<true>(p, x, kq, np, nexp, kc, ncand, out);
    else
        steps32_all<false>(p, x, kq, np, nexp, kc, ncand, out);
}

QUARVEL_AVX2 uint32_t index_steps64_avx2(const uint64_t* p, uint64_t* x, const uint64_t* kq,
                                         uint32_t np, uint32_t nexp, uint32_t ncand, hit_set& out)
{
    return steps64_avx2(p, x, kq, np, nexp, ncand, out);
}

QUARVEL_AVX2 void sparse_steps64_avx2(const uint64_t* p, uint64_t* x, const uint64_t* kq,
                                      uint32_t np, uint32_t nexp, uint64_t kc, uint32_t ncand,
                                      hit_set& out)
{
    // The vector lanes compare signed: classes below 2^63 and a prime
    // longer than the range, as every wide one is. Where the primes are far
    // longer still, windows of exponents from the first prime on (the
    // primes increase); else steps.
    uint32_t j = 0;
    if (np && p[0] >= ncand) {
        j = wide_windows_avx2(p, x, np, nexp, kc, ncand, out);
        j += steps64_avx2(p + j, x + j, kq + j, np - j, nexp, ncand, out);
    }
    steps_base<uint64_t>(p + j, x + j, kq + j, np - j, nexp, ncand, out);
}

}  // namespace quarvel
#endif
