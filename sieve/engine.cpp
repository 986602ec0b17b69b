// Segmented sieve over the odd k of a job. For each exponent every prime's
// eliminated class is marked in a bit array of one segment at a time (bit
// set = eliminated), and the unmarked bits are counted with popcount. The
// classes move to the next exponent by one halving step each.
#include "engine.h"

#include "primes.h"
#include "score.h"

namespace {

constexpr uint32_t seg_bits = 1u << 17;

uint32_t count_segment(uint64_t* w, uint32_t len, std::vector<sieve_class>& cls,
                       uint32_t* off)
{
    uint32_t nw = (len + 63) / 64;
    for (uint32_t i = 0; i < nw; ++i)
        w[i] = 0;
    for (size_t j = 0; j < cls.size(); ++j) {
        uint32_t p = cls[j].m;
        uint32_t i = off[j];
        for (; i < len; i += p)
            w[i >> 6] |= uint64_t(1) << (i & 63);
        off[j] = i - len;
    }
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
    scr.seg.resize(seg_bits / 64);
    scr.cls.resize(job.nprimes);
    scr.off.resize(job.nprimes);
    for (uint32_t j = 0; j < job.nprimes; ++j) {
        uint32_t p = prm[j];
        scr.cls[j] = {p, first_class(p, p - 1, job.n0, job.kc), class_step(p, job.kc)};
    }
    for (uint32_t e = 0; e < job.nexp; ++e) {
        for (uint32_t j = 0; j < job.nprimes; ++j)
            scr.off[j] = scr.cls[j].x;
        uint32_t count = 0;
        for (uint32_t s = 0; s < job.ncand; s += seg_bits) {
            uint32_t len = job.ncand - s < seg_bits ? job.ncand - s : seg_bits;
            count += count_segment(scr.seg.data(), len, scr.cls, scr.off.data());
            if (job.ncand - s <= seg_bits)
                break;
        }
        surv[e] += count;
        for (auto& c : scr.cls)
            c.x = next_class(c.x, c.m, c.kq);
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
