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
#include "dispatch.h"
#include "engine.h"
#include "factors_body.h"
#include "primes.h"

namespace quarvel {

namespace {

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

// Without vector registers the plain loop takes every entry.
uint32_t no_vector_part(const uint32_t*, uint32_t*, const uint32_t*, uint32_t, uint64_t,
                        const batch_view&)
{
    return 0;
}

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
            static const auto vector_part =
                pick_kernel(no_vector_part, QUARVEL_AVX2_KERNEL(factor_steps_avx2));
            const uint32_t j =
                vector_part(w.m32.data(), w.x32.data(), w.kq32.data(), nent, b.kc, v);
            steps_plain<uint32_t>(w.m32.data() + j, w.x32.data() + j, w.kq32.data() + j, nent - j,
                                  v);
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
        steps_plain<uint64_t>(w.m64.data(), w.x64.data(), w.kq64.data(), uint32_t(np * f.count), v);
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

void find_factors(const factor_batch& b, unsigned threads,
                  const std::function<void(const factor_line&)>& take)
{
    if (b.nexp == 0 || b.ncand == 0 || b.pmax <= b.plo)
        return;
    const std::vector<uint64_t> rem = removed_rows(b, threads);
    std::vector<uint32_t> rank(rem.size());
    uint32_t left = 0;
    for (size_t w = 0; w < rem.size(); ++w) {
        rank[w] = left;
        left += uint32_t(__builtin_popcountll(rem[w]));
    }
    if (left == 0)
        return;
    std::vector<std::atomic<uint64_t>> best(left);
    for (auto& held : best)
        held.store(~uint64_t(0), std::memory_order_relaxed);
    batch_view v{rem.data(),
                 rank.data(),
                 best.data(),
                 b.stride,
                 b.nexp,
                 uint32_t(b.ncand),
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

    for (uint32_t e = 0; e < b.nexp; ++e)
        for (uint64_t w = 0; w < b.stride; ++w)
            for (uint64_t bits = rem[e * b.stride + w]; bits; bits &= bits - 1) {
                const uint64_t i = 64 * w + uint64_t(__builtin_ctzll(bits));
                const uint64_t word = rem[e * b.stride + w];
                const uint32_t at =
                    rank[e * b.stride + w] +
                    uint32_t(__builtin_popcountll(word & ((uint64_t(1) << (i % 64)) - 1)));
                const uint64_t held = best[at].load(std::memory_order_relaxed);
                take({b.n0 + e, uint64_t(b.kc) + 2 * i, held >> 1, uint8_t(held & 1)});
            }
}

}  // namespace quarvel
