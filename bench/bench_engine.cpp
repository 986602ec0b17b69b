// Benchmarks of the counting engine on one core, the whole scan on all cores,
// tiny k ranges over many exponents, the per-candidate reference, one
// checkpoint of a deep run's state, and the text of a candidate file. Each
// reports ns_per_cand (ns per odd k and exponent), ns_per_exp or
// ns_per_survivor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "candidate.h"
#include "classes.h"
#include "engine.h"
#include "primes.h"
#include "scan.h"
#include "score.h"
#include "sparse.h"
#include "state_file.h"
#include "terms_batch.h"

using namespace quarvel;

namespace {

// Timings on a shared machine wander; with --benchmark_repetitions the
// least of the runs is shown beside mean and median.
double least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// Runs f once per iteration and sets counter `name` to the wall-clock ns per
// unit, `units` units being done per call; measured here so that the figure
// shows as a plain number of ns.
template <class F>
void per_unit(benchmark::State& st, const char* name, double units, F f)
{
    double ns = 0;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        ns +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    st.counters[name] = ns / (double(st.iterations()) * units);
}

// One engine job on one core from k 1, by arg(0) primes: ns per
// candidate-exponent, or per exponent when per_exp.
void job_bench(benchmark::State& st, uint32_t n0, uint32_t nexp, uint32_t ncand, bool per_exp)
{
    sieve_job job;
    job.n0 = n0;
    job.nexp = nexp;
    job.kc = 1;
    job.ncand = ncand;
    job.pmax = prm[st.range(0) - 1];
    sieve_scratch scr;
    std::vector<uint32_t> surv(job.nexp);
    double units = per_exp ? double(nexp) : double(nexp) * ncand;
    per_unit(st, per_exp ? "ns_per_exp" : "ns_per_cand", units, [&] {
        std::fill(surv.begin(), surv.end(), 0u);
        sieve_range(job, surv.data(), scr);
        benchmark::DoNotOptimize(surv.data());
    });
}

// Exponents 100000.. over k 1..20000001 on one core, by arg(0) primes.
void one_core(benchmark::State& st)
{
    job_bench(st, 100000, 30, 10000001, false);
}
BENCHMARK(one_core)
    ->ComputeStatistics("min", least)
    ->Arg(1000)
    ->Arg(100)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

uint64_t scan_sum(const sieve_params& sp, unsigned threads)
{
    uint64_t sum = 0;
    scan_hooks hooks;
    hooks.block = [&](uint32_t, const uint64_t* s, uint32_t c) {
        for (uint32_t i = 0; i < c; ++i)
            sum += s[i];
    };
    run_scan(sp, threads, hooks);
    return sum;
}

void scan_bench(benchmark::State& st, const sieve_params& sp, bool per_exp)
{
    unsigned threads = usable_cores();
    double nexp = double(sp.nmax - sp.nmin) + 1;
    auto f = [&] { benchmark::DoNotOptimize(scan_sum(sp, threads)); };
    if (per_exp)
        per_unit(st, "ns_per_exp", nexp, f);
    else
        per_unit(st, "ns_per_cand", nexp * candidate_count(sp), f);
    st.counters["threads"] = threads;
}

// Many exponents of the one-core workload, spread over all cores.
void all_cores_many(benchmark::State& st)
{
    scan_bench(st, {100000, 100000 + 8 * usable_cores() - 1, 1, 20000001, 7927}, false);
}
BENCHMARK(all_cores_many)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One exponent over k 1..2^31-1, cut into chunks over all cores.
void all_cores_one(benchmark::State& st)
{
    scan_bench(st, {100000, 100000, 1, 2147483647u, 7927}, false);
}
BENCHMARK(all_cores_one)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// k 1..101 over a million exponents, all cores: ns per exponent.
void tiny_all_cores(benchmark::State& st)
{
    scan_bench(st, {1000000, 1999999, 1, 101, 7927}, true);
}
BENCHMARK(tiny_all_cores)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// k 1..101 on one core in one job, by arg(0) primes: ns per exponent.
void tiny_one_core(benchmark::State& st)
{
    job_bench(st, 1000000, 100000, 51, true);
}
BENCHMARK(tiny_one_core)
    ->ComputeStatistics("min", least)
    ->Arg(1000)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

// Deep runs through the whole scan (slices and regions), on one core or all
// of them (arg(0) threads, 0 for all): ns per prime and exponent, and the
// seconds a run takes. W1 has many exponents, where the sparse primes' steps
// dominate; W2 a wide k range, where marking dominates.
void deep_bench(benchmark::State& st, const sieve_params& sp)
{
    unsigned threads = st.range(0) ? unsigned(st.range(0)) : usable_cores();
    double nexp = double(sp.nmax - sp.nmin) + 1;
    double units = nexp * double(odd_primes_upto(sp.pmax));
    per_unit(st, "ns_per_prime_exp", units,
             [&] { benchmark::DoNotOptimize(scan_sum(sp, threads)); });
    st.counters["threads"] = threads;
}

void deep_w1(benchmark::State& st)
{
    deep_bench(st, {100000, 100099, 1, 1000001, 999999937, form_plus});
}
BENCHMARK(deep_w1)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void deep_w2(benchmark::State& st)
{
    deep_bench(st, {100000, 100009, 1, 100000001, 999999937, form_plus});
}
BENCHMARK(deep_w2)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the cost grows with depth: W1's range at 10^6 .. 10^10 (arg(0) is
// the power of ten), on all cores.
void deep_depth(benchmark::State& st)
{
    uint64_t pmax = 1;
    for (int64_t i = 0; i < st.range(0); ++i)
        pmax *= 10;
    sieve_params sp{100000, 100099, 1, 1000001, largest_prime_at_most(pmax), form_plus};
    unsigned threads = usable_cores();
    double units = 100.0 * double(odd_primes_upto(sp.pmax));
    per_unit(st, "ns_per_prime_exp", units,
             [&] { benchmark::DoNotOptimize(scan_sum(sp, threads)); });
    st.counters["threads"] = threads;
}
BENCHMARK(deep_depth)
    ->DenseRange(6, 10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The forms against each other (arg(0): 0 +1, 1 -1, 2 twin, 3 sg), at the
// table's depth on one core and deep on all cores: ns per candidate-exponent.
void forms_table(benchmark::State& st)
{
    sieve_params sp{100000, 100029, 1, 20000001, 7927, sieve_form(st.range(0))};
    per_unit(st, "ns_per_cand", 30.0 * candidate_count(sp),
             [&] { benchmark::DoNotOptimize(scan_sum(sp, 1)); });
}
BENCHMARK(forms_table)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void forms_deep(benchmark::State& st)
{
    sieve_params sp{100000, 100099, 1, 1000001, 99999989, sieve_form(st.range(0))};
    per_unit(st, "ns_per_cand", 100.0 * candidate_count(sp),
             [&] { benchmark::DoNotOptimize(scan_sum(sp, usable_cores())); });
}
BENCHMARK(forms_deep)
    ->DenseRange(0, 3)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The far primes of W3 (n 100000..100099, k to 100001) on one core, a run
// of primes from 10^arg(0): generated, started and stepped through the 100
// exponents, in ns per prime (the start, 2^-n mod p, is one power each).
void far_primes(benchmark::State& st)
{
    uint64_t lo = 1;
    for (int64_t i = 0; i < st.range(0); ++i)
        lo *= 10;
    const uint64_t hi = lo + 20000000;
    sieve_job job{100000, 100, 1, 50001, hi, form_plus};
    slice_scratch scr;
    hit_set hits;
    prime_stream ps;
    open_stream(ps, lo, hi);
    std::vector<uint64_t> primes(2000000);
    primes.resize(read_stream(ps, primes.data(), primes.size()));
    per_unit(st, "ns_per_prime", double(primes.size()), [&] {
        reset_hits(hits, job.nexp, job.ncand);
        sparse_slice(job, lo, hi, hits, scr);
        benchmark::DoNotOptimize(hits.at.data());
    });
}
BENCHMARK(far_primes)->DenseRange(9, 12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of a far prime's cost, for W3's slice near 10^12 (a slice of
// the scan holds some 10^6 primes): arg(0) 0 generates the primes, 1 starts
// them at the first exponent, 2 steps the started entries through the 100
// exponents (hits included), 3 starts and steps them as a slice does (in one
// pass where the processor has a kernel for it), each in ns per prime.
void far_parts(benchmark::State& st)
{
    const uint64_t lo = 1000000000000, hi = lo + 32000000;
    sieve_job job{100000, 100, 1, 50001, hi, form_plus};
    const form_desc& f = form_of(job.form);
    prime_stream ps;
    open_stream(ps, lo, hi);
    std::vector<uint64_t> primes(2000000);
    primes.resize(read_stream(ps, primes.data(), primes.size()));
    const uint32_t np = uint32_t(primes.size());
    std::vector<uint64_t> x(np), kq(np), moving(np), got(np);
    start_entries64(primes.data(), np, job.n0, job.kc, f, x.data(), kq.data());
    hit_set hits;
    slice_scratch scr;
    per_unit(st, "ns_per_prime", double(np), [&] {
        if (st.range(0) == 0) {
            open_stream(ps, lo, hi);
            benchmark::DoNotOptimize(read_stream(ps, got.data(), got.size()));
        } else if (st.range(0) == 1) {
            start_entries64(primes.data(), np, job.n0, job.kc, f, moving.data(), got.data());
        } else if (st.range(0) == 3) {
            reset_hits(hits, job.nexp, job.ncand);
            sparse_primes(job, primes.data(), np, hits, scr);
        } else {
            moving = x;
            reset_hits(hits, job.nexp, job.ncand);
            sparse_steps64(primes.data(), moving.data(), kq.data(), np, job.nexp, job.kc, job.ncand,
                           hits);
        }
        benchmark::DoNotOptimize(got.data());
        benchmark::DoNotOptimize(moving.data());
    });
}
BENCHMARK(far_parts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-candidate GMP test on a small slice of the one-core workload.
void reference(benchmark::State& st)
{
    sieve_work w;
    init_work(w);
    sieve_params sp{100000, 100000, 1, 2001, 7927};
    per_unit(st, "ns_per_cand", candidate_count(sp),
             [&] { benchmark::DoNotOptimize(reference_survivors(w, 100000, sp)); });
    clear_work(w);
}
BENCHMARK(reference)->ComputeStatistics("min", least)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One checkpoint of W2's state at 10^9 (the live k of ten exponents of 5*10^7
// odd k, about 2*10^7 of them): encoded and written to a temporary renamed
// into place, in ms; the run stands still that long between two passes.
void checkpoint_w2(benchmark::State& st)
{
    const sieve_params sp{100000, 100009, 1, 100000001, 999999937, form_plus};
    saved_state s;
    s.identity = "bench";
    s.n0 = sp.nmin;
    s.nexp = 10;
    s.ncand = candidate_count(sp);
    s.depth = sp.pmax;
    s.stride = state_stride(s.ncand);
    s.rows.assign(s.nexp * s.stride, 0);
    scan_hooks hooks;
    hooks.block = [](uint32_t, const uint64_t*, uint32_t) {};
    hooks.survivors = [&](uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t cnt) {
        uint64_t* row = s.rows.data() + (n - sp.nmin) * s.stride;
        for (uint64_t i = 0; i < cnt; ++i)
            if (bits[i / 64] >> (i % 64) & 1) {
                uint64_t at = (kc - sp.kmin) / 2 + i;
                row[at / 64] |= uint64_t(1) << (at % 64);
            }
    };
    run_scan(sp, usable_cores(), hooks);
    const std::string path = "/tmp/quarvel-bench.state";
    size_t bytes = 0;
    for (auto _ : st) {
        std::string data = encode_state(s, s.rows.data(), s.stride);
        std::string err;
        if (!write_state(path, data, err))
            st.SkipWithError(err.c_str());
        bytes = data.size();
    }
    std::remove(path.c_str());
    st.counters["state_MB"] = double(bytes) / 1e6;
}
BENCHMARK(checkpoint_w2)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lines of a candidate file for survivors as W1 leaves them (one k in
// 12.8 at p <= 10^9, exponents 100000.. over k 1..1000001), on one thread,
// by arg(0) the format: ns per survivor.
void terms_text(benchmark::State& st)
{
    const uint64_t ncand = 500001;
    const uint32_t nexp = 20;
    std::vector<std::vector<uint64_t>> bits(nexp, std::vector<uint64_t>((ncand + 63) / 64));
    std::vector<terms_row> rows;
    uint64_t seed = 12345, survivors = 0;
    for (uint32_t e = 0; e < nexp; ++e) {
        for (uint64_t i = 0; i < ncand; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            if ((seed >> 33) % 128 < 10) {
                bits[e][i / 64] |= uint64_t(1) << (i % 64);
                ++survivors;
            }
        }
        rows.push_back({100000 + e, 1, ncand, bits[e].data(), true});
    }
    size_t bytes = 0;
    // The buffers come back for reuse, as the file's writer gives them.
    std::vector<std::string> spare;
    per_unit(st, "ns_per_survivor", double(survivors), [&] {
        terms_sink s;
        s.format = terms_format(st.range(0));
        s.depth = "999999937";
        batch_text_use use;
        bytes = 0;
        use.buffer = [&] {
            std::string text;
            if (!spare.empty()) {
                text = std::move(spare.back());
                spare.pop_back();
            }
            return text;
        };
        use.put = [&](std::string&& text) {
            bytes += text.size();
            spare.push_back(std::move(text));
        };
        batch_text(s, rows, use);
    });
    st.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(terms_text)
    ->ComputeStatistics("min", least)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
