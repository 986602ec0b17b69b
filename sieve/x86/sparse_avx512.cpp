// The sparse stage's windows of exponents for AVX-512, sixteen k residues to
// a register: the same Montgomery step by 2^w as the AVX2 loop
// (x86/sparse_avx2.cpp), but each window's hits are found in the registers
// themselves, by the exact test, instead of logging every register that may
// hold one: a lane hits at offset j of the window exactly when its residue r
// is k * 2^j for an odd k of the range, that is when r's trailing zeros j
// (from the leading zeros of its lowest bit) lie in the window and r >> j in
// the range; the wide primes (from 2^31) the same, eight to a register in
// 64-bit lanes. The primes at least as long as the range but too short for
// windows step index by index, sixteen classes to a register, a lane
// hitting when its class falls below the range's length. The hit lanes are packed into a buffer
// without a branch (at the short end of the windows' primes a register hits too often for a branch
// to be predicted). The primes shorter than the range hit each exponent a few times: their runs
// i, i+p, ... are packed the same way, a register's lanes moved on by p together until none is
// left in the range, as neighbouring primes have runs of about the same length.
#include "x86/avx512.h"

#ifdef QUARVEL_X86
#include <algorithm>
#include <vector>

#include "sparse.h"
#include "sparse_body.h"
#include "x86/kernels.h"

namespace quarvel {

namespace {

QUARVEL_AVX512 inline __m512i load16(const uint32_t* a)
{
    return _mm512_loadu_si512(a);
}

// The hits found, appended without a branch: each register's hit lanes
// packed to the front (exponent and k) and stored whole, the count moved on
// by how many there were; kept in the hit set when the buffer fills.
struct lane_hits {
    static constexpr uint32_t cap = 1024;
    alignas(64) uint32_t e[cap + 16];
    alignas(64) uint32_t k[cap + 16];
    alignas(64) uint32_t p[cap + 16];  // the primes, where they are kept
    uint32_t n = 0;
};

// Eight values below 2^32 modulo the filter's period, or at one period.
QUARVEL_AVX512 inline __m256i mod_period(__m256i part)
{
    const __m512d period = _mm512_set1_pd(double(filter_period));
    const __m512d inv = _mm512_set1_pd(1.0 / double(filter_period));
    const __m512d d = _mm512_cvtepu32_pd(part);
    const __m512d q =
        _mm512_roundscale_pd(_mm512_mul_pd(d, inv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_cvttpd_epu32(_mm512_fnmadd_pd(q, period, d));
}

// The filter's read offsets of sixteen hits' exponents e for form class
// c: from a register where the block's offsets fit one (a block of few
// exponents), else gathered.
QUARVEL_AVX512 inline __m512i read_offsets(__m512i e, const hit_filter& f, uint32_t c,
                                           __mmask16 valid, const __m512i* table)
{
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(e, _mm512_set1_epi32(int(f.count))),
                                        _mm512_set1_epi32(int(c)));
    if (table)
        return _mm512_permutexvar_epi32(at, *table);
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, at, f.rd.data(), 4);
}

// Whether each of sixteen indices x of exponents e is one that 3 to 13 have
// eliminated already for form class c: its pattern bit at (x + rd) mod
// 15015. The remainder in doubles, exact for sums below 2^32 but where the
// quotient rounds just under a whole number, which leaves it one period
// too large.
QUARVEL_AVX512 inline __mmask16 dead_lanes(__m512i x, __m512i e, const hit_filter& f, uint32_t c,
                                           __mmask16 valid, const __m512i* table)
{
    const __m512i rd = read_offsets(e, f, c, valid, table);
    const __m512i v = _mm512_add_epi32(x, rd);
    __m512i r = _mm512_inserti64x4(_mm512_castsi256_si512(mod_period(_mm512_castsi512_si256(v))),
                                   mod_period(_mm512_extracti64x4_epi64(v, 1)), 1);
    const __m512i vm = _mm512_set1_epi32(int(filter_period));
    r = _mm512_min_epu32(r, _mm512_sub_epi32(r, vm));
    const __m512i word = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid,
                                                     _mm512_srli_epi32(r, 5), f.bits, 4);
    const __m512i bit = _mm512_srlv_epi32(word, _mm512_and_si512(r, _mm512_set1_epi32(31)));
    return _mm512_mask_test_epi32_mask(valid, bit, _mm512_set1_epi32(1));
}

// The k hits (index hx[i], exponent he[i], with_prime: prime hp[i]) less
// those the set's filter drops, packed to the front sixteen at a time
// without a branch; how many are left. Each array has room for 16 past k.
template <bool with_prime>
QUARVEL_AVX512 uint32_t drop_dead(uint32_t* hx, uint32_t* he, uint32_t* hp, uint32_t k,
                                  const hit_filter& f)
{
    const uint32_t nrd = uint32_t(f.rd.size());
    const __m512i held =
        _mm512_maskz_loadu_epi32(__mmask16((1u << std::min(nrd, 16u)) - 1), f.rd.data());
    const __m512i* table = nrd <= 16 ? &held : nullptr;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < k; i += 16) {
        const __mmask16 valid = k - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (k - i)) - 1);
        const __m512i x = load16(hx + i), e = load16(he + i);
        __mmask16 dead = dead_lanes(x, e, f, 0, valid, table);
        if (f.count == 2)
            dead |= dead_lanes(x, e, f, 1, valid, table);
        const __mmask16 keep = valid & ~dead;
        // Kept entries never pass the ones still to be read: kept <= i.
        _mm512_storeu_si512(hx + kept, _mm512_maskz_compress_epi32(keep, x));
        _mm512_storeu_si512(he + kept, _mm512_maskz_compress_epi32(keep, e));
        if constexpr (with_prime)
            _mm512_storeu_si512(hp + kept, _mm512_maskz_compress_epi32(keep, load16(hp + i)));
        kept += uint32_t(__builtin_popcount(_cvtmask16_u32(keep)));
    }
    return kept;
}

// The hits of the buffer (indices in k) kept in the hit set.
template <bool with_prime = false>
QUARVEL_AVX512 void keep_buffer(lane_hits& h, uint32_t n, hit_set& out)
{
    if (out.filter)
        n = drop_dead<with_prime>(h.k, h.e, h.p, n, *out.filter);
    push_index_hits_avx2<with_prime>(h.k, h.e, h.p, n, out);
}

// The k become indices in place (in 32 bits: an index is below 2^31, so the
// difference is right whatever k's high bits were), and go to the same
// keeper as the index steps' hits, whose filter has no branch and whose
// pushes ask for their pages ahead.
template <bool with_prime = false>
QUARVEL_AVX512 void keep_lanes(lane_hits& h, uint64_t kc, hit_set& out)
{
    const __m512i vkc = _mm512_set1_epi32(int(uint32_t(kc)));
    for (uint32_t i = 0; i < h.n; i += 16)
        _mm512_store_si512(h.k + i, _mm512_srli_epi32(_mm512_sub_epi32(load16(h.k + i), vkc), 1));
    keep_buffer<with_prime>(h, h.n, out);
    h.n = 0;
}

// Window hits whose prime is told by its place among the block's primes
// p, held in e's bits from tag_shift on: the block's registers then store
// no third list of lanes (W1 with --factors: 5 % of the windows' time).
constexpr uint32_t tag_shift = 14;
static_assert(tune::block_exps <= (1u << tag_shift), "an exponent of a block fits below the tag");

// The tags become primes and the k indices, sixteen at a time, for the
// same keeper as keep_lanes (the tail's lanes past n gather nothing).
QUARVEL_AVX512 void keep_tagged_lanes(lane_hits& h, uint64_t kc, const uint32_t* p, hit_set& out)
{
    const __m512i vkc = _mm512_set1_epi32(int(uint32_t(kc)));
    const __m512i low = _mm512_set1_epi32(int((1u << tag_shift) - 1));
    for (uint32_t i = 0; i < h.n; i += 16) {
        const __mmask16 valid =
            h.n - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (h.n - i)) - 1);
        const __m512i e = load16(h.e + i);
        _mm512_store_si512(h.p + i,
                           _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid,
                                                       _mm512_srli_epi32(e, tag_shift), p, 4));
        _mm512_store_si512(h.e + i, _mm512_and_si512(e, low));
        _mm512_store_si512(h.k + i, _mm512_srli_epi32(_mm512_sub_epi32(load16(h.k + i), vkc), 1));
    }
    keep_buffer<true>(h, h.n, out);
    h.n = 0;
}

// V registers of sixteen primes each, from p, through all the exponents.
template <int V, bool with_prime>
QUARVEL_AVX512 inline void window_block(const uint32_t* p, const uint32_t* x, uint32_t w,
                                        uint32_t nexp, uint64_t kc, uint64_t kmax, hit_set& out,
                                        lane_hits& h)
{
    const __m512i two = _mm512_set1_epi32(2), mask = _mm512_set1_epi32(int((1u << w) - 1));
    const __m512i vkc = _mm512_set1_epi32(int(kc)), vkmax = _mm512_set1_epi32(int(kmax));
    const __m512i top = _mm512_set1_epi32(31);
    __m512i vr[V], vmu[V], vhi[V], vlo[V], vtag[V];
    for (int v = 0; v < V; ++v) {
        const __m512i vp = load16(p + 16 * v);
        vtag[v] = _mm512_slli_epi32(_mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                       10, 11, 12, 13, 14, 15),
                                                     _mm512_set1_epi32(16 * v)),
                                    tag_shift);
        // r = (kc + 2x) mod p, kc below p.
        __m512i d = _mm512_slli_epi32(load16(x + 16 * v), 1);
        d = _mm512_min_epu32(d, _mm512_sub_epi32(d, vp));
        d = _mm512_add_epi32(d, vkc);
        vr[v] = _mm512_min_epu32(d, _mm512_sub_epi32(d, vp));
        __m512i inv = vp;  // -p^-1 mod 2^w, 3 correct bits and doubling
        for (int i = 0; i < 3; ++i)
            inv = _mm512_mullo_epi32(inv, _mm512_sub_epi32(two, _mm512_mullo_epi32(vp, inv)));
        vmu[v] = _mm512_sub_epi32(_mm512_setzero_si512(), inv);
        vhi[v] = _mm512_srli_epi32(vp, w);
        vlo[v] = _mm512_and_si512(vp, mask);
    }
    const __m128i sw = _mm_cvtsi32_si128(int(w));
    uint32_t n = h.n;  // in a register: on every register's path
    for (uint32_t e0 = 0; e0 < nexp; e0 += w) {
        const __m512i len = _mm512_set1_epi32(int(std::min(w, nexp - e0)));
        const __m512i ve0 = _mm512_set1_epi32(int(e0));
        if (n > lane_hits::cap - 16 * V) {
            h.n = n;
            if constexpr (with_prime)
                keep_tagged_lanes(h, kc, p, out);
            else
                keep_lanes(h, kc, out);
            n = 0;
        }
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const __m512i r = vr[v];
            const __m512i low = _mm512_and_si512(r, _mm512_sub_epi32(_mm512_setzero_si512(), r));
            // r = 0 gives j = -1, which is no offset of a window.
            const __m512i j = _mm512_sub_epi32(top, _mm512_lzcnt_epi32(low));
            const __m512i k = _mm512_srlv_epi32(r, j);
            const __mmask16 hit = _mm512_cmplt_epu32_mask(j, len) &
                                  _mm512_cmpge_epu32_mask(k, vkc) &
                                  _mm512_cmple_epu32_mask(k, vkmax);
            __m512i e = _mm512_add_epi32(ve0, j);
            if constexpr (with_prime)
                e = _mm512_or_si512(e, vtag[v]);
            _mm512_storeu_si512(h.e + n, _mm512_maskz_compress_epi32(hit, e));
            _mm512_storeu_si512(h.k + n, _mm512_maskz_compress_epi32(hit, k));
            n += uint32_t(__builtin_popcount(_cvtmask16_u32(hit)));
            const __m512i lo = _mm512_and_si512(r, mask);
            const __m512i m = _mm512_and_si512(_mm512_mullo_epi32(lo, vmu[v]), mask);
            const __m512i t =
                _mm512_srl_epi32(_mm512_add_epi32(lo, _mm512_mullo_epi32(m, vlo[v])), sw);
            vr[v] = _mm512_add_epi32(_mm512_add_epi32(_mm512_srl_epi32(r, sw), t),
                                     _mm512_mullo_epi32(m, vhi[v]));
        }
    }
    h.n = n;
    // Tagged by their place in this block, its hits leave with it.
    if constexpr (with_prime)
        keep_tagged_lanes(h, kc, p, out);
}

// How many entries, from the first, windows took: blocks of 64 primes while
// the primes are long enough beside the range, then of 16.
template <bool with_prime>
QUARVEL_AVX512 uint32_t windows32_avx512(const uint32_t* p, const uint32_t* x, uint32_t np,
                                         uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out)
{
    const uint64_t kmax = kc + 2 * (ncand - 1);
    lane_hits h;
    uint32_t j = 0;
    for (; j + 64 <= np; j += 64) {
        const uint32_t w = exact_window_for(p[j], kmax);
        if (!w)
            break;
        window_block<4, with_prime>(p + j, x + j, w, nexp, kc, kmax, out, h);
    }
    for (; j + 16 <= np; j += 16) {
        const uint32_t w = exact_window_for(p[j], kmax);
        if (!w)
            break;
        window_block<1, with_prime>(p + j, x + j, w, nexp, kc, kmax, out, h);
    }
    keep_lanes<with_prime>(h, kc, out);
    return j;
}

// Wide primes, eight k residues to a register in 64-bit lanes. The
// reduction by 2^w (w <= 16) splits p into p_lo (its low w bits) and p_hi:
// r * 2^-w = r_hi + m * p_hi + (r_lo + m * p_lo) / 2^w, where m * p_lo
// takes 32 bits and m * p_hi stays below p.
template <int V>
QUARVEL_AVX512 inline void wide_window_block(const uint64_t* p, const uint64_t* x, uint32_t w,
                                             uint32_t nexp, uint64_t kc, uint64_t kmax,
                                             hit_set& out, lane_hits& h)
{
    const __m512i two = _mm512_set1_epi64(2);
    const __m512i mask = _mm512_set1_epi64(int64_t((uint64_t(1) << w) - 1));
    const __m512i vkc = _mm512_set1_epi64(int64_t(kc));
    const __m512i vkmax = _mm512_set1_epi64(int64_t(kmax));
    const __m512i top = _mm512_set1_epi64(63);
    __m512i vr[V], vmu[V], vhi[V], vlo[V];
    for (int v = 0; v < V; ++v) {
        const __m512i vp = _mm512_loadu_si512(p + 8 * v);
        // r = (kc + 2x) mod p, kc below p (the window's rule keeps p far above).
        __m512i d = _mm512_slli_epi64(_mm512_loadu_si512(x + 8 * v), 1);
        d = _mm512_min_epu64(d, _mm512_sub_epi64(d, vp));
        d = _mm512_add_epi64(d, vkc);
        vr[v] = _mm512_min_epu64(d, _mm512_sub_epi64(d, vp));
        __m512i inv = vp;  // -p^-1 mod 2^w, 3 correct bits and doubling
        for (int i = 0; i < 3; ++i)
            inv = _mm512_mullo_epi64(inv, _mm512_sub_epi64(two, _mm512_mullo_epi64(vp, inv)));
        vmu[v] = _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), inv), mask);
        vhi[v] = _mm512_srli_epi64(vp, w);
        vlo[v] = _mm512_and_si512(vp, mask);
    }
    const __m128i sw = _mm_cvtsi32_si128(int(w));
    uint32_t n = h.n;
    for (uint32_t e0 = 0; e0 < nexp; e0 += w) {
        const __m512i len = _mm512_set1_epi64(int64_t(std::min(w, nexp - e0)));
        const __m256i ve0 = _mm256_set1_epi32(int(e0));
        if (n > lane_hits::cap - 8 * V) {
            h.n = n;
            keep_lanes(h, kc, out);
            n = 0;
        }
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const __m512i r = vr[v];
            const __m512i low = _mm512_and_si512(r, _mm512_sub_epi64(_mm512_setzero_si512(), r));
            const __m512i j = _mm512_sub_epi64(top, _mm512_lzcnt_epi64(low));
            const __m512i k = _mm512_srlv_epi64(r, j);
            const __mmask8 hit = _mm512_cmplt_epu64_mask(j, len) & _mm512_cmpge_epu64_mask(k, vkc) &
                                 _mm512_cmple_epu64_mask(k, vkmax);
            const __m256i e = _mm256_add_epi32(ve0, _mm512_cvtepi64_epi32(j));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.e + n),
                                _mm256_maskz_compress_epi32(hit, e));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.k + n),
                                _mm256_maskz_compress_epi32(hit, _mm512_cvtepi64_epi32(k)));
            n += uint32_t(__builtin_popcount(hit));
            const __m512i lo = _mm512_and_si512(r, mask);
            const __m512i m = _mm512_and_si512(_mm512_mul_epu32(lo, vmu[v]), mask);
            const __m512i t =
                _mm512_srl_epi64(_mm512_add_epi64(lo, _mm512_mul_epu32(m, vlo[v])), sw);
            vr[v] = _mm512_add_epi64(_mm512_add_epi64(_mm512_srl_epi64(r, sw), t),
                                     _mm512_mullo_epi64(m, vhi[v]));
        }
    }
    h.n = n;
}

// The entries, from the first, that windows took: blocks of 32 primes while
// they are long enough beside the range, then of 8.
QUARVEL_AVX512 uint32_t wide_windows_avx512(const uint64_t* p, const uint64_t* x, uint32_t np,
                                            uint32_t nexp, uint64_t kc, uint32_t ncand,
                                            hit_set& out)
{
    const uint64_t kmax = kc + 2 * (ncand - 1);
    lane_hits h;
    uint32_t j = 0;
    for (; j + 32 <= np; j += 32) {
        const uint32_t w = exact_window_for(p[j], kmax);
        if (!w)
            break;
        wide_window_block<4>(p + j, x + j, w, nexp, kc, kmax, out, h);
    }
    for (; j + 8 <= np; j += 8) {
        const uint32_t w = exact_window_for(p[j], kmax);
        if (!w)
            break;
        wide_window_block<1>(p + j, x + j, w, nexp, kc, kmax, out, h);
    }
    keep_lanes(h, kc, out);
    return j;
}

// The hits of a register's lanes whose class c lies below ncand (in hit),
// packed at the buffer's end: the run of each lane, c, c+p, ..., for primes
// shorter than the range, a class each for longer ones.
template <bool runs, bool with_prime>
QUARVEL_AVX512 inline void pack_hits(__m512i c, __m512i vp, __m512i ve, __m512i vn, __mmask16 hit,
                                     uint32_t& n, hit_set& out, lane_hits& h)
{
    for (;;) {
        // A run may fill the buffer within one exponent's registers.
        if (runs && n > lane_hits::cap - 16) {
            keep_buffer<with_prime>(h, n, out);
            n = 0;
        }
        _mm512_storeu_si512(h.k + n, _mm512_maskz_compress_epi32(hit, c));
        _mm512_storeu_si512(h.e + n, _mm512_maskz_compress_epi32(hit, ve));
        if constexpr (with_prime)
            _mm512_storeu_si512(h.p + n, _mm512_maskz_compress_epi32(hit, vp));
        n += uint32_t(__builtin_popcount(_cvtmask16_u32(hit)));
        if constexpr (!runs)
            return;
        // c + p stays below 2^32: c < ncand < 2^31 and p < 2^31.
        c = _mm512_add_epi32(c, vp);
        hit = _mm512_mask_cmplt_epu32_mask(hit, c, vn);
        if (!hit)
            return;
    }
}

// V registers of sixteen classes each, of primes at least ncand long (one
// hit at most per exponent) or, with runs, shorter ones, stepped through the
// g exponents from e0: x -> (x >> 1) + (x odd ? A : B), brought below p by
// the smaller of it and it plus p (see sparse.cpp).
template <int V, bool with_prime, bool runs = false>
QUARVEL_AVX512 inline void once_block(const uint32_t* p, uint32_t* x, const uint32_t* av,
                                      const uint32_t* bv, uint32_t e0, uint32_t g, uint32_t ncand,
                                      hit_set& out, lane_hits& h)
{
    const __m512i vn = _mm512_set1_epi32(int(ncand)), one = _mm512_set1_epi32(1);
    __m512i vp[V], va[V], vb[V], vx[V];
    for (int v = 0; v < V; ++v) {
        vp[v] = load16(p + 16 * v);
        va[v] = load16(av + 16 * v);
        vb[v] = load16(bv + 16 * v);
        vx[v] = load16(x + 16 * v);
    }
    uint32_t n = h.n;
    for (uint32_t e = e0; e < e0 + g; ++e) {
        if (n > lane_hits::cap - 16 * V) {
            keep_buffer<with_prime>(h, n, out);
            n = 0;
        }
        const __m512i ve = _mm512_set1_epi32(int(e));
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            const __mmask16 hit = _mm512_cmplt_epu32_mask(vx[v], vn);
            pack_hits<runs, with_prime>(vx[v], vp[v], ve, vn, hit, n, out, h);
            const __mmask16 odd = _mm512_test_epi32_mask(vx[v], one);
            const __m512i ab = _mm512_mask_blend_epi32(odd, vb[v], va[v]);
            const __m512i d = _mm512_add_epi32(_mm512_srli_epi32(vx[v], 1), ab);
            vx[v] = _mm512_min_epu32(d, _mm512_add_epi32(d, vp[v]));
        }
    }
    h.n = n;
    for (int v = 0; v < V; ++v)
        _mm512_storeu_si512(x + 16 * v, vx[v]);
}

// The entries taken, from the first, in groups of exponents whose hits land
// among few enough buckets (as in the AVX2 loop): blocks of 64, then of 16;
// with runs, primes shorter than the range.
template <bool with_prime, bool runs = false>
QUARVEL_AVX512 uint32_t once_steps32(const uint32_t* p, uint32_t* x, const uint32_t* kq,
                                     uint32_t np, uint32_t nexp, uint32_t ncand, hit_set& out)
{
    const uint32_t n = np / 16 * 16;
    if (n == 0)
        return 0;
    std::vector<uint32_t> av(n), bv(n);
    const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
    for (uint32_t j = 0; j < n; j += 16) {
        const __m512i q = load16(kq + j);
        const __m512i half = _mm512_srli_epi32(_mm512_add_epi32(load16(p + j), one), 1);
        _mm512_storeu_si512(av.data() + j, _mm512_sub_epi32(half, q));
        _mm512_storeu_si512(bv.data() + j, _mm512_sub_epi32(zero, q));
    }
    const uint32_t group =
        std::max<uint32_t>(1, tune::group_buckets / std::max<uint32_t>(1, out.nunits));
    lane_hits h;
    for (uint32_t e0 = 0; e0 < nexp; e0 += group) {
        const uint32_t g = std::min(group, nexp - e0);
        uint32_t j = 0;
        for (; j + 64 <= n; j += 64)
            once_block<4, with_prime, runs>(p + j, x + j, av.data() + j, bv.data() + j, e0, g,
                                            ncand, out, h);
        for (; j < n; j += 16)
            once_block<1, with_prime, runs>(p + j, x + j, av.data() + j, bv.data() + j, e0, g,
                                            ncand, out, h);
    }
    keep_buffer<with_prime>(h, h.n, out);
    return n;
}

}  // namespace

QUARVEL_AVX512 void sparse_steps64_avx512(const uint64_t* p, uint64_t* x, const uint64_t* kq,
                                          uint32_t np, uint32_t nexp, uint64_t kc, uint32_t ncand,
                                          hit_set& out)
{
    // As the AVX2 loop: every wide prime is longer than the range; windows
    // from the first prime on while the primes are far longer still, then
    // steps.
    uint32_t j = 0;
    if (np && p[0] >= ncand) {
        j = wide_windows_avx512(p, x, np, nexp, kc, ncand, out);
        j += index_steps64_avx2(p + j, x + j, kq + j, np - j, nexp, ncand, out);
    }
    steps_base<uint64_t>(p + j, x + j, kq + j, np - j, nexp, ncand, out);
}

namespace {

template <bool with_prime>
QUARVEL_AVX512 void steps32_all(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                                uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out)
{
    if (ncand >= (1u << 31)) {
        steps_base<uint32_t, with_prime>(p, x, kq, np, nexp, ncand, out);
        return;
    }
    // The primes increase: runs of hits below ncand, single hits from there
    // to where windows pay, windows from there on.
    const uint32_t a = index_part(p, np, kc, ncand, true);
    const uint32_t b = uint32_t(std::lower_bound(p, p + a, ncand) - p);
    const uint32_t runs = once_steps32<with_prime, true>(p, x, kq, b, nexp, ncand, out);
    steps_base<uint32_t, with_prime>(p + runs, x + runs, kq + runs, b - runs, nexp, ncand, out);
    const uint32_t once =
        b + once_steps32<with_prime>(p + b, x + b, kq + b, a - b, nexp, ncand, out);
    steps_base<uint32_t, with_prime>(p + once, x + once, kq + once, a - once, nexp, ncand, out);
    const uint32_t done =
        a + windows32_avx512<with_prime>(p + a, x + a, np - a, nexp, kc, ncand, out);
    steps_base<uint32_t, with_prime>(p + done, x + done, kq + done, np - done, nexp, ncand, out);
}

}  // namespace

QUARVEL_AVX512 void sparse_steps32_avx512(const uint32_t* p, uint32_t* x, const uint32_t* kq,
                                          uint32_t np, uint32_t nexp, uint64_t kc, uint32_t ncand,
                                          hit_set& out)
{
    if (out.primes)
        steps32_all<true>(p, x, kq, np, nexp, kc, ncand, out);
    else
        steps32_all<false>(p, x, kq, np, nexp, kc, ncand, out);
}

}  // namespace quarvel
#endif
