// k past 32 bits: the starts of every lane width against one power at a time
// for k near 2^32, 2^40, 10^13 and 2^62; every stage of the engine and every
// form against the per-candidate reference with the k range straddling 2^32
// and near 2^40 and 2^62; and the threaded scan over chunks past 2^32.
#include <gtest/gtest.h>

#include <vector>

#include "candidate.h"
#include "classes.h"
#include "engine.h"
#include "primes.h"
#include "scan.h"
#include "score.h"
#include "work_fixture.h"

using namespace quarvel;

namespace {

// First k of the ranges below: either side of 2^32, past 2^40, near 10^13
// (the record searches' k), and the last odd k that is accepted.
const uint64_t wide_kcs[] = {(1ull << 32) - 1, (1ull << 32) + 1,  (1ull << 32) + (1ull << 31) + 1,
                             (1ull << 40) + 7, 10000000000001ull, (1ull << 62) - 1};

}  // namespace

TEST(BigKClasses, StartsMatchOnePowerAtATime)
{
    // The 32-bit lanes (the table's primes, primes below 2^30 and up to
    // 2^31, where the lanes' arithmetic changes) and the 64-bit ones (below
    // and above the exact double products, past the k and short of it).
    const uint64_t runs32[][2] = {{3, 7927},
                                  {(1ull << 30) - 3000, (1ull << 30) + 3000},
                                  {(1ull << 31) - 6000, (1ull << 31) - 1}};
    const uint64_t runs64[][2] = {{1ull << 31, (1ull << 31) + 4000},
                                  {(1ull << 45) - 4000, 1ull << 45},
                                  {(1ull << 62) - 4000, 1ull << 62}};
    const uint32_t ns[] = {0, 1, 1290000, 4294967295u};
    for (const auto& run : runs32) {
        std::vector<uint64_t> wide = primes_in(run[0], run[1]);
        std::vector<uint32_t> p(wide.begin(), wide.end());
        ASSERT_GE(p.size(), 100u);
        std::vector<uint32_t> x(2 * p.size()), kq(2 * p.size());
        for (uint64_t kc : wide_kcs)
            for (int t = 0; t < 4; ++t) {
                const uint32_t n = ns[t];
                const form_desc& f = form_of(sieve_form(t));
                start_entries(p.data(), uint32_t(p.size()), n, kc, f, x.data(), kq.data());
                for (size_t j = 0; j < p.size(); ++j)
                    for (uint32_t c = 0; c < f.count; ++c) {
                        ASSERT_EQ(x[j * f.count + c], first_class(p[j], p[j] - 1, n, kc, f.cls[c]))
                            << p[j] << " n=" << n << " kc=" << kc << " form " << t;
                        ASSERT_EQ(kq[j * f.count + c], class_step(p[j], kc))
                            << p[j] << " kc=" << kc;
                    }
            }
    }
    for (const auto& run : runs64) {
        std::vector<uint64_t> p = primes_in(run[0], run[1]);
        ASSERT_GE(p.size(), 40u);
        std::vector<uint64_t> x(2 * p.size()), kq(2 * p.size());
        for (uint64_t kc : wide_kcs)
            for (int t = 0; t < 4; ++t) {
                const uint32_t n = ns[3 - t];
                const form_desc& f = form_of(sieve_form(t));
                start_entries64(p.data(), uint32_t(p.size()), n, kc, f, x.data(), kq.data());
                for (size_t j = 0; j < p.size(); ++j)
                    for (uint32_t c = 0; c < f.count; ++c) {
                        ASSERT_EQ(x[j * f.count + c], first_class(p[j], p[j] - 1, n, kc, f.cls[c]))
                            << p[j] << " n=" << n << " kc=" << kc << " form " << t;
                        ASSERT_EQ(kq[j * f.count + c], class_step(p[j], kc))
                            << p[j] << " kc=" << kc;
                    }
            }
    }
}

using BigKEngine = work_fixture;

TEST_F(BigKEngine, EveryStageAndFormMeetsTheReference)
{
    // At the table's depth, where all primes are medium, and with short
    // segments, windows and regions that put primes in every stage (medium
    // below 1024, large below 16384, sparse above), as in the deep stages'
    // test; the ranges straddle 2^32, or lie past 2^40, near 10^13 and at
    // the end of the accepted k.
    struct big_case {
        uint32_t n0, nexp;
        uint64_t kc;
        uint32_t ncand;
        uint64_t pmax;
    } cases[] = {
        {1000, 2, (1ull << 32) - 2 * 700 + 1, 1500, 7927},
        {77, 1, (1ull << 32) - 2 * 900 + 1, 1800, 20011},
        {1290000, 2, (1ull << 40) + 1, 1200, 12007},
        {5, 3, 10000000000001ull, 1100, 16411},
        {4294967294u, 2, (1ull << 62) - 1 - 2 * 999, 1000, 7927},
        {31, 1, (1ull << 62) - 1 - 2 * 1299, 1300, 20011},
    };
    sieve_scratch scr;
    scr.seg_bits = 4096;
    scr.window_bits = 8192;
    scr.region_len = 16384;
    for (const big_case& c : cases)
        for (int f = 0; f < 4; ++f) {
            sieve_job job{c.n0, c.nexp, c.kc, c.ncand, c.pmax, sieve_form(f)};
            std::vector<uint32_t> surv(job.nexp, 0);
            sieve_range(job, surv.data(), scr);
            std::vector<uint64_t> primes = primes_upto(c.pmax);
            for (uint32_t e = 0; e < job.nexp; ++e) {
                uint32_t n = job.n0 + e;
                sieve_params sp{n,        n,       job.kc, job.kc + 2 * uint64_t(job.ncand - 1),
                                job.pmax, job.form};
                ASSERT_EQ(surv[e], reference_survivors(w, n, sp, primes))
                    << "n=" << n << " k from " << job.kc << " ncand " << job.ncand << " pmax "
                    << job.pmax << " form " << f;
            }
        }
}

using BigKScan = work_fixture;

TEST_F(BigKScan, ChunksPastTwoToThe32MeetTheReference)
{
    // A range over 2^32 long enough that the plan cuts it into chunks for
    // several threads, at the table's depth and deeper; and a short one near
    // 2^62 over a few blocks of exponents.
    const sieve_params cases[] = {
        {1000, 1001, (1ull << 32) - 2 * 140000 + 1, (1ull << 32) + 2 * 140000 - 1, 37, form_twin},
        {20, 20, (1ull << 32) - 2 * 70000 + 1, (1ull << 32) + 2 * 70000 - 1, 1009, form_sg},
        {4294967295u - 60, 4294967295u, (1ull << 62) - 1 - 2 * 40, (1ull << 62) - 1, 7927,
         form_plus},
    };
    for (const sieve_params& sp : cases) {
        std::vector<uint64_t> want;
        std::vector<uint64_t> primes = primes_upto(sp.pmax);
        for (uint64_t n = sp.nmin; n <= sp.nmax; ++n)
            want.push_back(reference_survivors(w, uint32_t(n), sp, primes));
        for (unsigned threads : {1u, 4u}) {
            EXPECT_GT(plan_scan(sp, threads).cut.count(), 1u) << "one block shows no cut";
            std::vector<uint64_t> got;
            scan_hooks hooks;
            hooks.block = [&](uint32_t, const uint64_t* s, uint32_t c) {
                got.insert(got.end(), s, s + c);
            };
            run_scan(sp, threads, hooks);
            EXPECT_EQ(got, want) << "threads " << threads << " k from " << sp.kmin;
        }
    }
}
