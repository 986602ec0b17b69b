// Segmented sieve over the odd k of a job. For each exponent a segment (one
// bit per k, bit set = eliminated) is filled from the pattern groups, the
// remaining primes mark their hits, and the unmarked bits are counted with
// popcount. All classes move to the next exponent by one halving step each,
// so a job pays the modular powers only once, at its first exponent.
#include "engine.h"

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
    scr.seg.resize(seg_bits / 64);
    scr.x.resize(nm);
    scr.kq.resize(nm);
    scr.off.resize(nm);
    scr.gx.resize(ng);
    scr.gkq.resize(ng);
    scr.rd.resize(ng);
    std::vector<uint32_t> gm(ng);
    for (uint32_t g = 0; g < ng; ++g) {
        const pattern_group& gr = pl.groups[g];
        gm[g] = gr.m;
        scr.gx[g] = first_class(gr.m, gr.phi, job.n0, job.kc);
        scr.gkq[g] = class_step(gr.m, job.kc);
    }
    for (uint32_t j = 0; j < nm; ++j) {
        scr.x[j] = first_class(mp[j], mp[j] - 1, job.n0, job.kc);
        scr.kq[j] = class_step(mp[j], job.kc);
    }

    uint64_t* w = scr.seg.data();
    for (uint32_t e = 0; e < job.nexp; ++e) {
        // Bit i of the job is eliminated by a group when pattern bit
        // (i - class) mod m is set.
        for (uint32_t g = 0; g < ng; ++g)
            scr.rd[g] = scr.gx[g] == 0 ? 0 : gm[g] - scr.gx[g];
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
        step_classes(scr.gx.data(), gm.data(), scr.gkq.data(), ng);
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
