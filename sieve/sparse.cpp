// The step of a class is x -> x/2 - kq (mod p) with x/2 = (x >> 1) + (x odd ?
// (p+1)/2 : 0), so with A = (p+1)/2 - kq and B = -kq it is (x >> 1) + (x odd ?
// A : B), brought back into [0, p) by adding p when it went below zero. The
// vector loop keeps 64 classes in eight registers through a group of the
// block's exponents and writes every register to a log, which keeps it only
// when a class fell below ncand: no branch on the hits themselves.
#include "sparse.h"

#include "classes.h"
#include "dispatch.h"
#include "presieve.h"
#include "sparse_body.h"

namespace quarvel {

bool sparse_windows = true;

void make_filter(const sieve_job& job, hit_filter& f)
{
    if (f.form == int(job.form) && f.n0 == job.n0 && f.kc == job.kc && f.nexp == job.nexp)
        return;  // made for this job already
    f.form = int(job.form);
    f.n0 = job.n0;
    f.kc = job.kc;
    f.nexp = job.nexp;
    f.bits = nullptr;
    const sieve_plan& pl = plan_for(pattern_primes(job.pmax));
    if (pl.groups.empty() || pl.groups[0].m != filter_period)
        return;
    const pattern_group& g = pl.groups[0];
    const form_desc& fd = form_of(job.form);
    f.count = fd.count;
    f.rd.resize(size_t(job.nexp) * fd.count);
    const uint32_t kq = uint32_t(class_step(g.m, job.kc));
    for (uint32_t c = 0; c < fd.count; ++c) {
        uint32_t x = uint32_t(first_class(g.m, g.phi, job.n0, job.kc, fd.cls[c]));
        for (uint32_t e = 0; e < job.nexp; ++e) {
            f.rd[size_t(e) * fd.count + c] = read_offset(x, g.m);
            x = next_class(x, g.m, kq);
        }
    }
    f.bits = g.bits.data();
}

double sparse_kept_share(sieve_form form)
{
    const double count = form_of(form).count;
    double share = 1.0;
    for (uint32_t p : {3u, 5u, 7u, 11u, 13u})
        share *= 1.0 - count / p;
    return share;
}

namespace {

void steps32_baseline(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                      uint32_t nexp, uint64_t, uint32_t ncand, hit_set& out)
{
    if (out.primes)
        steps_base<uint32_t, true>(p, x, kq, np, nexp, ncand, out);
    else
        steps_base<uint32_t>(p, x, kq, np, nexp, ncand, out);
}

void steps64_baseline(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np,
                      uint32_t nexp, uint64_t, uint32_t ncand, hit_set& out)
{
    steps_base<uint64_t>(p, x, kq, np, nexp, ncand, out);
}

}  // namespace

void sparse_steps32(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np, uint32_t nexp,
                    uint64_t kc, uint32_t ncand, hit_set& out)
{
    static const auto run = pick_kernel(steps32_baseline, QUARVEL_AVX2_KERNEL(sparse_steps32_avx2),
                                        QUARVEL_AVX512_KERNEL(sparse_steps32_avx512));
    run(p, x, kq, np, nexp, kc, ncand, out);
}

void sparse_steps64(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np, uint32_t nexp,
                    uint64_t kc, uint32_t ncand, hit_set& out)
{
    static const auto run = pick_kernel(steps64_baseline, QUARVEL_AVX2_KERNEL(sparse_steps64_avx2),
                                        QUARVEL_AVX512_KERNEL(sparse_steps64_avx512));
    run(p, x, kq, np, nexp, kc, ncand, out);
}

namespace {

// The two widths of entries, for the one body below.
void start_all(const uint32_t* p, uint32_t np, const sieve_job& job, const form_desc& f,
               uint32_t* x, uint32_t* kq)
{
    start_entries(p, np, job.n0, job.kc, f, x, kq);
}

void start_all(const uint64_t* p, uint32_t np, const sieve_job& job, const form_desc& f,
               uint64_t* x, uint64_t* kq)
{
    start_entries64(p, np, job.n0, job.kc, f, x, kq);
}

void step_all(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np, const sieve_job& job,
              hit_set& out)
{
    sparse_steps32(p, x, kq, np, job.nexp, job.kc, job.ncand, out);
}

void step_all(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np, const sieve_job& job,
              hit_set& out)
{
    sparse_steps64(p, x, kq, np, job.nexp, job.kc, job.ncand, out);
}

// Starts the np primes p at the job's first exponent and steps them through
// its exponents, one entry per prime and form class.
template <class U>
void start_and_step(const sieve_job& job, const form_desc& f, const U* p, uint32_t np,
                    std::vector<U>& x, std::vector<U>& kq, std::vector<U>& moduli, hit_set& out)
{
    x.resize(size_t(np) * f.count);
    kq.resize(x.size());
    start_all(p, np, job, f, x.data(), kq.data());
    const U* em = p;
    if (f.count > 1) {
        expand(p, np, f.count, moduli);
        em = moduli.data();
    }
    step_all(em, x.data(), kq.data(), np * f.count, job, out);
}

// Gives out the job's filter, made if need be (unless filtering is off).
void attach_filter(const sieve_job& job, hit_set& out, slice_scratch& scr)
{
    make_filter(job, scr.filter);
    out.filter = scr.drop_eliminated && scr.filter.bits ? &scr.filter : nullptr;
}

uint32_t far_none(const uint64_t*, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t,
                  const form_desc&, hit_set&)
{
    return 0;
}

// The far primes started and stepped in one pass where a kernel does it: how
// many of the np wide primes, from the first, it took.
uint32_t sparse_far(const sieve_job& job, const form_desc& f, const uint64_t* p, uint32_t np,
                    hit_set& out)
{
    static const auto run = pick_kernel(
        far_none, nullptr, cpu_has_ifma() ? QUARVEL_AVX512_KERNEL(sparse_far_avx512) : nullptr);
    return sparse_windows ? run(p, np, job.n0, job.nexp, job.kc, job.ncand, f, out) : 0;
}

}  // namespace

void sparse_primes(const sieve_job& job, const uint64_t* p, size_t n, hit_set& out,
                   slice_scratch& scr)
{
    const form_desc& f = form_of(job.form);
    attach_filter(job, out, scr);
    // Below 2^31 in 32-bit entries, eight to a register; the rest in 64-bit.
    size_t n32 = 0;
    while (n32 < n && p[n32] < (uint64_t(1) << 31))
        ++n32;
    if (n32) {
        scr.p32.assign(p, p + n32);
        start_and_step(job, f, scr.p32.data(), uint32_t(n32), scr.x32, scr.kq32, scr.e32, out);
    }
    if (n > n32) {
        const uint32_t nw = uint32_t(n - n32);
        const uint32_t took = sparse_far(job, f, p + n32, nw, out);
        if (nw > took)
            start_and_step(job, f, p + n32 + took, nw - took, scr.x64, scr.kq64, scr.e64, out);
    }
}

void sparse_slice(const sieve_job& job, uint64_t lo, uint64_t hi, hit_set& out, slice_scratch& scr,
                  uint64_t reach)
{
    constexpr uint32_t chunk = 8192;
    open_stream(scr.ps, lo, hi, reach);
    if (hi < (uint64_t(1) << 31)) {
        // Read straight into 32-bit entries' moduli.
        const form_desc& f = form_of(job.form);
        attach_filter(job, out, scr);
        scr.p32.resize(chunk);
        for (;;) {
            size_t n = read_stream(scr.ps, scr.p32.data(), chunk);
            if (n == 0)
                break;
            start_and_step(job, f, scr.p32.data(), uint32_t(n), scr.x32, scr.kq32, scr.e32, out);
        }
        return;
    }
    scr.buf.resize(chunk);
    for (;;) {
        size_t n = read_stream(scr.ps, scr.buf.data(), chunk);
        if (n == 0)
            break;
        sparse_primes(job, scr.buf.data(), n, out, scr);
    }
}

}  // namespace quarvel
