// Segmented sieve over the odd k of a job. For each exponent a segment (one
// bit per k, bit set = eliminated) is filled from the pattern groups, the
// remaining primes mark their hits, and the unmarked bits are counted with
// popcount. All classes move to the next exponent by one halving step each,
// so a job pays the modular powers only once, at its first exponent.
#include "engine.h"

#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "mark.h"
#include "presieve.h"
#include "primes.h"
#include "score.h"

namespace {

static_assert(sieve_seg_bits % pre_block_bits == 0, "segments hold whole pattern blocks");

void step_classes(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
{
    for (uint32_t j = 0; j < n; ++j)
        x[j] = next_class(x[j], m[j], kq[j]);
}

// The pattern read offset of a group at the first index of a job, (-x) mod
// m, without a branch: for x > 0, 0 - x wraps above m - x.
inline uint32_t read_offset(uint32_t x, uint32_t m)
{
    uint32_t a = m - x, b = 0u - x;
    return a < b ? a : b;
}

// Survivors among the first len bits of w, after the segment has been sieved.
uint32_t count_clear(uint64_t* w, uint32_t len)
{
    uint32_t nw = (len + 63) / 64;
    if (len & 63)
        w[nw - 1] |= ~uint64_t(0) << (len & 63);
    uint32_t marked = 0;
    for (uint32_t i = 0; i < nw; ++i)
        marked += uint32_t(__builtin_popcountll(w[i]));
    return nw * 64 - marked;
}

// For a job of one word: the bits the marked primes eliminate, with their
// classes stepped to the next exponent in the same pass. Every marked prime
// is at least 64, so it hits at most the bit of its class, and only when the
// class is below 64.
uint64_t class_bits_step(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
{
    uint64_t acc = 0;
    uint32_t j = 0;
#ifdef __AVX2__
    // A variable shift by 64 or more gives 0, which is the "no hit" case.
    const __m256i one = _mm256_set1_epi64x(1), lsb = _mm256_set1_epi32(1);
    __m256i va = _mm256_setzero_si256();
    for (; j + 8 <= n; j += 8) {
        __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
        __m256i vm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + j));
        __m256i vq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kq + j));
        __m256i lo = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(vx));
        __m256i hi = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(vx, 1));
        va = _mm256_or_si256(va, _mm256_sllv_epi64(one, lo));
        va = _mm256_or_si256(va, _mm256_sllv_epi64(one, hi));
        // next_class: halve, subtract kq, and add m back when that wrapped
        // (the smaller of the two is the right one).
        __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(vx, lsb), lsb);
        __m256i h = _mm256_srli_epi32(_mm256_add_epi32(vx, _mm256_and_si256(vm, odd)), 1);
        __m256i d = _mm256_sub_epi32(h, vq);
        vx = _mm256_min_epu32(d, _mm256_add_epi32(d, vm));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + j), vx);
    }
    __m128i v2 = _mm_or_si128(_mm256_castsi256_si128(va), _mm256_extracti128_si256(va, 1));
    acc = uint64_t(_mm_cvtsi128_si64(v2)) | uint64_t(_mm_extract_epi64(v2, 1));
#endif
    for (; j < n; ++j) {
        acc |= x[j] < 64 ? uint64_t(1) << x[j] : 0;
        x[j] = next_class(x[j], m[j], kq[j]);
    }
    return acc;
}

}  // namespace

void sieve_range(const sieve_job& job, uint32_t* surv, sieve_scratch& scr)
{
    if (job.ncand == 0 || job.nexp == 0)
        return;
    const uint32_t nprimes = job.nprimes < prm_size ? job.nprimes : prm_size;
    const sieve_plan& pl = plan_for(nprimes);
    const uint32_t ng = uint32_t(pl.groups.size());
    const uint32_t nm = nprimes - pl.covered;
    const uint32_t* mp = prm + pl.covered;

    const uint32_t seg_bits = scr.seg_bits ? scr.seg_bits : sieve_seg_bits;
    scr.seg.resize(seg_bits / 64 + mark_pad_words);
    scr.x.resize(nm);
    scr.kq.resize(nm);
    scr.off.resize(nm);
    scr.gx.resize(ng);
    scr.gkq.resize(ng);
    scr.rd.resize(ng);
    scr.gm.resize(ng);
    uint32_t* gm = scr.gm.data();
    for (uint32_t g = 0; g < ng; ++g) {
        const pattern_group& gr = pl.groups[g];
        gm[g] = gr.m;
        scr.gx[g] = first_class(gr.m, gr.phi, job.n0, job.kc);
        scr.gkq[g] = class_step(gr.m, job.kc);
    }
    prime_classes(mp, nm, job.n0, job.kc, scr.x.data(), scr.kq.data());

    if (job.ncand <= 64) {
        // One word per exponent: no segment, no offsets.
        const uint64_t live = ~uint64_t(0) >> (64 - job.ncand);
        for (uint32_t e = 0; e < job.nexp; ++e) {
            uint64_t dead = class_bits_step(scr.x.data(), mp, scr.kq.data(), nm);
            for (uint32_t g = 0; g < ng; ++g) {
                uint32_t r = read_offset(scr.gx[g], gm[g]);
                dead |= pattern_word(pl.groups[g], r);
                scr.gx[g] = next_class(scr.gx[g], gm[g], scr.gkq[g]);
            }
            surv[e] += uint32_t(__builtin_popcountll(~dead & live));
        }
        return;
    }

    uint64_t* w = scr.seg.data();
    for (uint32_t e = 0; e < job.nexp; ++e) {
        // Bit i of the job is eliminated by a group when pattern bit
        // (i - class) mod m is set.
        for (uint32_t g = 0; g < ng; ++g)
            scr.rd[g] = read_offset(scr.gx[g], gm[g]);
        uint32_t count = 0;
        uint32_t left = job.ncand;
        bool first = true;
        while (left > 0) {
            uint32_t len = left < seg_bits ? left : seg_bits;
            presieve_fill(pl, scr.rd.data(), w, (len + 63) / 64);
            if (len == left && first) {
                mark_last(w, len, mp, scr.x.data(), nm);
            } else {
                if (first)
                    for (uint32_t j = 0; j < nm; ++j)
                        scr.off[j] = scr.x[j];
                mark_primes(w, len, mp, scr.off.data(), nm);
            }
            count += count_clear(w, len);
            left -= len;
            first = false;
        }
        surv[e] += count;
        step_classes(scr.gx.data(), gm, scr.gkq.data(), ng);
        step_classes(scr.x.data(), mp, scr.kq.data(), nm);
    }
}

uint32_t count_survivors(sieve_work&, uint32_t n, const sieve_params& sp)
{
    if (sp.kmax < sp.kmin)
        return 0;
    sieve_job job;
    job.n0 = n;
    job.nexp = 1;
    job.kc = sp.kmin;
    job.ncand = candidate_count(sp);
    job.nprimes = sp.nprimes;
    sieve_scratch scr;
    uint32_t surv = 0;
    sieve_range(job, &surv, scr);
    return surv;
}
