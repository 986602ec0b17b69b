// The surviving k themselves, as the engine hands them on: one job against
// the per-candidate reference, the threaded scan (several chunks and
// regions) against one job, and a scan carried on from a set sieved to a
// lower depth against the scan straight to the higher one, and a set said
// to be sieved deeper than it was, the same on every cut of the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "candidate.h"
#include "engine.h"
#include "presieve.h"
#include "scan.h"
#include "score.h"
#include "work_fixture.h"

using namespace quarvel;

namespace {

using rows = std::map<uint32_t, std::vector<bool>>;  // per n, a flag per odd k of the range

// The survivors of a scan, gathered from its hook; every k's flag set once.
rows scan_rows(const sieve_params& sp, unsigned threads, const scan_start* start = nullptr)
{
    rows got;
    const uint64_t ncand = candidate_count(sp);
    scan_hooks hooks;
    std::map<uint32_t, uint64_t> counted;
    // The pieces handed on since the last survivors_done, with a copy of
    // each as it was handed on: their rows must still hold it then.
    std::vector<std::pair<const uint64_t*, std::vector<uint64_t>>> held;
    hooks.block = [&](uint32_t n0, const uint64_t* s, uint32_t c) {
        EXPECT_TRUE(held.empty()) << "survivors_done not called before the count of n=" << n0;
        for (uint32_t e = 0; e < c; ++e)
            counted[n0 + e] = s[e];
    };
    hooks.survivors_done = [&] {
        for (const auto& [bits, copy] : held)
            EXPECT_TRUE(std::equal(copy.begin(), copy.end(), bits)) << "a row changed";
        held.clear();
    };
    hooks.survivors = [&](uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t len) {
        EXPECT_EQ(counted.count(n), 0u) << "survivors of n=" << n << " after its count";
        held.emplace_back(bits, std::vector<uint64_t>(bits, bits + (len + 63) / 64));
        std::vector<bool>& row = got[n];
        row.resize(ncand);
        uint64_t first = (kc - sp.kmin) / 2;
        for (uint64_t i = 0; i < len; ++i)
            if ((bits[i / 64] >> (i % 64)) & 1)
                row.at(first + i) = true;
        // Nothing set past the piece's end within its last word.
        if (len % 64) {
            EXPECT_EQ(bits[len / 64] >> (len % 64), 0u);
        }
    };
    run_scan(sp, threads, hooks, start);
    for (auto& [n, row] : got) {
        uint32_t alive = 0;
        for (bool b : row)
            alive += b;
        EXPECT_EQ(alive, counted[n]) << "n=" << n;
    }
    return got;
}

// A set of rows as a scan starts from them.
std::vector<uint64_t> start_bits(const rows& r, const sieve_params& sp, uint64_t& stride)
{
    const uint64_t ncand = candidate_count(sp);
    stride = (ncand + 63) / 64 + 1;
    std::vector<uint64_t> bits(stride * (sp.nmax - sp.nmin + 1), 0);
    for (const auto& [n, row] : r)
        for (uint64_t i = 0; i < ncand; ++i)
            if (row[i])
                bits[(n - sp.nmin) * stride + i / 64] |= uint64_t(1) << (i % 64);
    return bits;
}

}  // namespace

using Survivors = work_fixture;

TEST_F(Survivors, OneJobMeetsTheReference)
{
    // Short regions, segments and windows so that every stage and the
    // region of one word have hits; a starting set of every other k.
    struct job_case {
        uint32_t n0, nexp, kc, ncand;
        uint64_t pmax;
        uint32_t region;
        bool half;
    } cases[] = {
        {0, 3, 1, 1500, 8009, 0, false},     {100, 2, 3, 9000, 12007, 4096, false},
        {64, 1, 101, 60, 15013, 0, false},   {77, 2, 11, 5000, 7919, 192, true},
        {1000, 2, 1, 3000, 200003, 0, true},
    };
    for (const job_case& c : cases)
        for (int f = 0; f < 4; ++f) {
            sieve_scratch scr;
            scr.seg_bits = 1024;
            scr.window_bits = 2048;
            scr.region_len = c.region;
            sieve_job job{c.n0, c.nexp, c.kc, c.ncand, c.pmax, sieve_form(f)};
            const uint64_t stride = (c.ncand + 63) / 64 + 1;
            std::vector<uint64_t> live(stride * c.nexp, 0), out(stride * c.nexp, ~uint64_t(0));
            for (uint64_t i = 0; i < live.size(); ++i)
                live[i] = c.half ? 0x5555555555555555ull : ~uint64_t(0);
            job.live = live.data();
            job.live_stride = stride;
            job.out = out.data();
            job.out_stride = stride;
            std::vector<uint32_t> surv(c.nexp, 0);
            sieve_range(job, surv.data(), scr);
            std::vector<uint64_t> primes = primes_upto(c.pmax);
            for (uint32_t e = 0; e < c.nexp; ++e) {
                uint32_t alive = 0;
                for (uint32_t i = 0; i < c.ncand; ++i) {
                    bool want = !(c.half && i % 2) &&
                                !reference_hit(w, primes, job.form, c.kc + 2 * i, c.n0 + e);
                    bool got = (out[e * stride + i / 64] >> (i % 64)) & 1;
                    ASSERT_EQ(got, want) << "n=" << c.n0 + e << " k=" << c.kc + 2 * i << " form "
                                         << f << " pmax " << c.pmax;
                    alive += got;
                }
                EXPECT_EQ(surv[e], alive);
            }
        }
}

TEST(SurvivorsScan, ThreadsAndChunksGiveOneJobsRows)
{
    // At the table's depth a long k range over few exponents is cut into
    // chunks; deeper, into regions with sparse slices.
    const sieve_params cases[] = {
        {20, 22, 1, 400001, 7927, form_twin},
        {5000, 5011, 1, 200001, 2000003, form_plus},
        {3, 4, 1, 300001, 3000017, form_sg},
    };
    for (const sieve_params& sp : cases) {
        rows want;
        const uint32_t ncand = candidate_count(sp);
        for (uint32_t n = sp.nmin; n <= sp.nmax; ++n) {
            sieve_scratch scr;
            std::vector<uint64_t> out((ncand + 63) / 64);
            sieve_job job{n, 1, sp.kmin, ncand, sp.pmax, sp.form};
            job.out = out.data();
            uint32_t s = 0;
            sieve_range(job, &s, scr);
            std::vector<bool>& row = want[n];
            for (uint32_t i = 0; i < ncand; ++i)
                row.push_back((out[i / 64] >> (i % 64)) & 1);
        }
        for (unsigned threads : {1u, 3u, 8u})
            EXPECT_EQ(scan_rows(sp, threads), want) << "threads " << threads << " n " << sp.nmin;
    }
}

TEST(SurvivorsScan, CarriedOnFromALowerDepthEqualsStraight)
{
    // Each case carried on from the table's depth, from a depth among the
    // sparse primes, and from a starting set with k dropped at random
    // (which the scan keeps dropped).
    const sieve_params cases[] = {
        {5000, 5030, 1, 100001, 1000003, form_plus},
        {60, 61, 1, 30001, 500009, form_twin},
        {7, 9, 1, 20001, 300007, form_minus},
        {900, 905, 1, 20001, 200003, form_sg},
    };
    std::mt19937_64 rng(19);
    for (const sieve_params& sp : cases) {
        const rows straight = scan_rows(sp, 3);
        for (uint64_t p0 : {uint64_t(7927), sp.pmax / 7}) {
            sieve_params lower = sp;
            lower.pmax = p0;
            rows from = scan_rows(lower, 2);
            rows want = straight;
            for (auto& [n, row] : from)
                for (size_t i = 0; i < row.size(); ++i)
                    if (row[i] && rng() % 5 == 0)
                        row[i] = want[n][i] = false;
            uint64_t stride = 0;
            std::vector<uint64_t> bits = start_bits(from, sp, stride);
            scan_start start{bits.data(), stride};
            sieve_params on = sp;
            on.pmin = p0;
            for (unsigned threads : {1u, 4u})
                EXPECT_EQ(scan_rows(on, threads, &start), want)
                    << "n " << sp.nmin << " from " << p0 << " threads " << threads;
        }
    }
}

TEST_F(Survivors, ASetSaidDeeperThanSievedLosesTheSameOnEveryCut)
{
    // Every odd k, said to be sieved to pmin: the k that no pattern prime
    // (below pre_prime_limit) and no prime above pmin divides, whatever
    // lengths the regions, segments and windows have and on any threads.
    // Regions shorter and longer than pmin once moved the stages' bounds
    // across it.
    const sieve_params cases[] = {
        {300, 302, 1, 4001, 100003, form_plus, 20011},
        {41, 42, 1, 4001, 60013, form_twin, 30011},
        {5, 6, 1, 3001, 7927, form_minus, 1009},
        {700, 701, 1, 3001, 50021, form_sg, 9973},
    };
    for (const sieve_params& sp : cases) {
        std::vector<uint64_t> primes;
        for (uint64_t p : primes_upto(sp.pmax))
            if (p < pre_prime_limit || p > sp.pmin)
                primes.push_back(p);
        const uint32_t ncand = candidate_count(sp), nexp = sp.nmax - sp.nmin + 1;
        rows want;
        for (uint32_t n = sp.nmin; n <= sp.nmax; ++n)
            for (uint32_t i = 0; i < ncand; ++i)
                want[n].push_back(!reference_hit(w, primes, sp.form, sp.kmin + 2 * i, n));
        const uint64_t stride = (ncand + 63) / 64 + 1;
        const std::vector<uint64_t> every(stride * nexp, ~uint64_t(0));
        for (uint32_t region : {0u, 64u, 4096u, 16384u, 65536u})
            for (uint32_t seg : {0u, 1024u}) {
                sieve_scratch scr;
                scr.seg_bits = seg;
                scr.window_bits = seg ? 2048 : 0;
                scr.region_len = region;
                sieve_job job{sp.nmin, nexp, sp.kmin, ncand, sp.pmax, sp.form, sp.pmin};
                job.live = every.data();
                job.live_stride = stride;
                std::vector<uint64_t> out(stride * nexp, 0);
                job.out = out.data();
                job.out_stride = stride;
                std::vector<uint32_t> surv(nexp, 0);
                sieve_range(job, surv.data(), scr);
                for (uint32_t e = 0; e < nexp; ++e) {
                    uint32_t alive = 0;
                    for (uint32_t i = 0; i < ncand; ++i) {
                        const bool got = (out[e * stride + i / 64] >> (i % 64)) & 1;
                        ASSERT_EQ(got, bool(want[sp.nmin + e][i]))
                            << "n=" << sp.nmin + e << " k=" << sp.kmin + 2 * i << " form "
                            << int(sp.form) << " region " << region << " segment " << seg;
                        alive += got;
                    }
                    EXPECT_EQ(surv[e], alive) << "n=" << sp.nmin + e;
                }
            }
        const scan_start start{every.data(), stride};
        for (unsigned threads : {1u, 3u, 8u})
            EXPECT_EQ(scan_rows(sp, threads, &start), want)
                << "form " << int(sp.form) << " threads " << threads;
    }
}
