// The fast engine against the per-candidate reference on random ranges that
// cross segments, 64-bit words and pattern periods, with exponent runs long
// enough to exercise the class step; and the threaded scan against the
// reference on ranges it cuts into several blocks and chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "candidate.h"
#include "classes.h"
#include "engine.h"
#include "presieve.h"
#include "primes.h"
#include "scan.h"
#include "score.h"
#include "tuning.h"
#include "work_fixture.h"

using namespace quarvel;

namespace {

// Prime counts that end a pattern group, or stop one prime short of or past
// the end, plus the extremes.
std::vector<uint32_t> prime_counts()
{
    std::vector<uint32_t> v{1, 2, 999, 1000};
    uint32_t end = 0;
    for (const pattern_group& g : plan_for(pattern_primes(7927)).groups) {
        uint32_t np = 0;
        for (uint32_t i = end; i < prm_size && g.m % prm[i] == 0; ++i)
            ++np;
        end += np;
        for (uint32_t d : {end - 1, end, end + 1})
            if (d >= 1)
                v.push_back(d);
    }
    return v;
}

uint32_t pick(std::mt19937& rng, const std::vector<uint32_t>& v)
{
    return v[rng() % v.size()];
}

}  // namespace

using EngineRandom = work_fixture;

TEST_F(EngineRandom, SmallSegments)
{
    // Segments of a few words up to one pattern block, so that ranges of a
    // few thousand k cross many segments while the reference stays cheap.
    std::mt19937 rng(12345);
    const std::vector<uint32_t> counts = prime_counts();
    const std::vector<uint32_t> kcs{1, 3, 7927, 4294967295u - 2 * 20000, 2147483647u};
    sieve_scratch scr;
    const std::vector<uint32_t> segs{64, 128, 640, 1024, pre_block_bits};
    for (int t = 0; t < 60; ++t) {
        scr.seg_bits = pick(rng, segs);
        sieve_job job;
        job.pmax = prm[(t % 3 == 0 ? 1 + rng() % prm_size : pick(rng, counts)) - 1];
        uint32_t edge = scr.seg_bits * (1 + rng() % 3);
        switch (rng() % 3) {
        case 0: job.ncand = 1 + rng() % 130; break;       // within a few words
        case 1: job.ncand = edge - 2 + rng() % 5; break;  // at a segment edge
        default: job.ncand = 1 + rng() % (2 * scr.seg_bits); break;
        }
        job.kc = (t % 2 ? pick(rng, kcs) : rng()) | 1u;
        uint64_t room = (uint64_t(4294967295u) - job.kc) / 2 + 1;  // odd k left up to 2^32-1
        if (job.ncand > room)
            job.ncand = uint32_t(room);
        switch (rng() % 3) {
        case 0: job.n0 = rng() % 50; break;
        case 1: job.n0 = 4294967295u - rng() % 4; break;  // runs through 2^32-1
        default: job.n0 = rng(); break;
        }
        job.nexp = 1 + rng() % 3;
        if (job.n0 > 4294967295u - (job.nexp - 1))
            job.nexp = 4294967295u - job.n0 + 1;
        check(job, scr);
    }
}

TEST_F(EngineRandom, TunedSegments)
{
    // The default segment length, crossed with moderate prime counts.
    std::mt19937 rng(777);
    sieve_scratch scr;
    for (int t = 0; t < 4; ++t) {
        sieve_job job;
        job.pmax = prm[rng() % 40];
        job.ncand = tune::seg_bits - 3 + rng() % 7 + (t == 3 ? tune::seg_bits : 0);
        job.kc = rng() | 1u;
        if (job.kc > 4294967295u - 2 * job.ncand)
            job.kc = 4294967295u - 2 * (job.ncand - 1);
        job.n0 = rng();
        job.nexp = 2;
        check(job, scr);
    }
}

TEST_F(EngineRandom, TinyRangesManyExponents)
{
    // Few k, many exponents: the step recurrence over a long run.
    std::mt19937 rng(4242);
    sieve_scratch scr;
    for (int t = 0; t < 6; ++t) {
        sieve_job job;
        job.pmax = prm[t == 0 ? prm_size - 1 : rng() % prm_size];
        job.ncand = 1 + rng() % 70;
        job.kc = rng() % 1000 * 2 + 1;
        job.n0 = t == 1 ? 4294967295u - 40 : rng();
        job.nexp = 41;
        check(job, scr);
    }
}

TEST(PrimeClasses, MatchOnePowerAtATime)
{
    // The batched start values against first_class and class_step, for
    // every form, over prime counts that leave incomplete batches, small
    // exponents (no squaring at all) and the largest.
    std::mt19937 rng(99);
    std::vector<uint32_t> x(2 * prm_size), kq(2 * prm_size);
    for (int t = 0; t < 200; ++t) {
        uint32_t np = 1 + rng() % prm_size, kc = t % 5 == 0 ? 1 + 2 * (t % 7) : rng();
        uint32_t n = t < 4 ? 4294967295u - t : t < 40 ? uint32_t(t - 4) : rng();
        const form_desc& f = form_of(form_table[t % form_count].form);
        start_entries(prm, np, n, kc, f, x.data(), kq.data());
        for (uint32_t j = 0; j < np; ++j)
            for (uint32_t c = 0; c < f.count; ++c) {
                ASSERT_EQ(x[j * f.count + c], first_class(prm[j], prm[j] - 1, n, kc, f.cls[c]))
                    << prm[j] << " n=" << n << " form " << form_table[t % form_count].option;
                ASSERT_EQ(kq[j * f.count + c], class_step(prm[j], kc)) << prm[j] << " kc=" << kc;
            }
    }
}

TEST(PrimeClasses, PrimesNearTheLaneLimitsMatchOnePowerAtATime)
{
    // 32-bit lanes: runs of primes just below 2^30 (where the squarings
    // leave their results partly reduced), across it, and just below 2^31,
    // every form, kc small and large: every value of the chain is hit.
    std::mt19937 rng(5);
    const uint64_t from[] = {(uint64_t(1) << 30) - 6000, (uint64_t(1) << 30) - 1500,
                             (uint64_t(1) << 31) - 6000};
    for (uint64_t lo : from) {
        std::vector<uint64_t> wide =
            primes_in(lo, std::min<uint64_t>(lo + 6000, (uint64_t(1) << 31) - 1));
        std::vector<uint32_t> p(wide.begin(), wide.end());
        ASSERT_GE(p.size(), 100u);
        std::vector<uint32_t> x(2 * p.size()), kq(2 * p.size());
        for (int t = 0; t < 8; ++t) {
            uint32_t n = t < 2 ? uint32_t(100000 + t) : rng();
            uint32_t kc = t % 2 ? 1 + 2 * (rng() % 1000) : rng() | 1u;
            const form_desc& f = form_of(form_table[t % form_count].form);
            start_entries(p.data(), uint32_t(p.size()), n, kc, f, x.data(), kq.data());
            for (size_t j = 0; j < p.size(); ++j)
                for (uint32_t c = 0; c < f.count; ++c)
                    ASSERT_EQ(x[j * f.count + c], first_class(p[j], p[j] - 1, n, kc, f.cls[c]))
                        << p[j] << " n=" << n << " kc=" << kc << " form "
                        << form_table[t % form_count].option;
        }
    }
}

TEST(PrimeClasses, WidePrimesMatchOnePowerAtATime)
{
    // The wide start (double products below 2^50, Montgomery above) against
    // plain 128-bit powers, for runs of primes around 2^31, 2^32, 2^40, 2^50
    // and 2^62, every form, exponents small and large, kc below and above.
    std::mt19937_64 rng(7);
    const uint64_t around[] = {1ull << 31,          1ull << 32, 1ull << 40,
                               (1ull << 50) - 2000, 1ull << 50, (1ull << 62) - 4000};
    for (uint64_t at : around) {
        std::vector<uint64_t> p = primes_in(at, at + 4000);
        ASSERT_GE(p.size(), 40u);
        std::vector<uint64_t> x(2 * p.size()), kq(2 * p.size());
        for (int t = 0; t < 12; ++t) {
            uint32_t n = t < 3 ? uint32_t(t) : t < 6 ? 4294967295u - t : uint32_t(rng());
            uint32_t kc = t % 2 ? 1 + 2 * uint32_t(rng() % 1000) : uint32_t(rng()) | 1u;
            const form_desc& f = form_of(form_table[t % form_count].form);
            start_entries64(p.data(), uint32_t(p.size()), n, kc, f, x.data(), kq.data());
            for (size_t j = 0; j < p.size(); ++j)
                for (uint32_t c = 0; c < f.count; ++c) {
                    ASSERT_EQ(x[j * f.count + c], first_class(p[j], p[j] - 1, n, kc, f.cls[c]))
                        << p[j] << " n=" << n << " kc=" << kc << " form "
                        << form_table[t % form_count].option;
                    ASSERT_EQ(kq[j * f.count + c], class_step(p[j], kc)) << p[j];
                }
        }
    }
}

using ScanMatches = work_fixture;

TEST_F(ScanMatches, ReferenceWithOneAndSeveralThreads)
{
    // A tiny range over enough exponents for several blocks, and a long
    // range over a few exponents that the plan cuts into chunks.
    const sieve_params cases[] = {
        {4294967295u - 150, 4294967295u, 1, 61, 7927},
        {1000, 1002, 4294967295u - 2 * 300000, 4294967295u, 37},
    };
    for (const sieve_params& sp : cases) {
        std::vector<uint64_t> want;
        for (uint64_t n = sp.nmin; n <= sp.nmax; ++n)
            want.push_back(reference_survivors(w, uint32_t(n), sp));
        for (unsigned threads : {1u, 3u, 8u}) {
            std::vector<uint64_t> got;
            uint32_t next = sp.nmin;
            scan_hooks hooks;
            hooks.block = [&](uint32_t n0, const uint64_t* s, uint32_t c) {
                EXPECT_EQ(n0, next);
                next = n0 + c;
                got.insert(got.end(), s, s + c);
            };
            run_scan(sp, threads, hooks);
            EXPECT_EQ(got, want) << "threads " << threads << " n " << sp.nmin;
        }
    }
}
