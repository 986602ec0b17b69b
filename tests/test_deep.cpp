// Deep sieving against the per-candidate reference: every stage of the engine
// (patterns, medium, large, sparse) made to meet at small primes by shrinking
// segments and regions, for every form; the sparse stage's wide primes around
// 2^31, 2^32 and 2^62 prime by prime; the threaded scan at depth; and exact
// counts of candidates below 2^64 at a depth past 2^32, where a survivor is
// exactly a prime candidate above the depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "caches.h"
#include "candidate.h"
#include "classes.h"
#include "cpu.h"
#include "engine.h"
#include "large.h"
#include "medium.h"
#include "presieve.h"
#include "primes.h"
#include "scan.h"
#include "score.h"
#include "sparse.h"
#include "work_fixture.h"

using namespace quarvel;

namespace {

uint64_t last_k(const sieve_job& job)
{
    return job.kc + 2 * uint64_t(job.ncand - 1);
}

// Miller-Rabin with the first twelve primes as bases: exact below 2^64.
bool is_prime64(uint64_t n)
{
    using u128 = unsigned __int128;
    if (n < 2)
        return false;
    for (uint64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
        if (n % p == 0)
            return n == p;
    uint64_t d = n - 1;
    int r = 0;
    for (; d % 2 == 0; d /= 2)
        ++r;
    auto pw = [&](uint64_t b, uint64_t e) {
        uint64_t x = 1;
        for (b %= n; e; e >>= 1, b = uint64_t(u128(b) * b % n))
            if (e & 1)
                x = uint64_t(u128(x) * b % n);
        return x;
    };
    for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        uint64_t x = pw(a, d);
        if (x == 1 || x == n - 1)
            continue;
        bool comp = true;
        for (int i = 1; i < r && comp; ++i) {
            x = uint64_t(u128(x) * x % n);
            comp = x != n - 1;
        }
        if (comp)
            return false;
    }
    return true;
}

}  // namespace

using DeepStages = work_fixture;

TEST_F(DeepStages, EveryStageMeetsTheReference)
{
    // Segments of 4096, windows of 8192 and regions of 16384 put the medium
    // primes in [256, 1024), the large in [1024, 16384), those below 4096
    // marking a window at a time, and the sparse above the region or the k
    // range, whichever is shorter. Every depth lies past the table's (where
    // all primes would be medium), so each case has primes on both sides of
    // every bound below it; the k ranges end inside a segment, inside a
    // window, or with a region, and the depths end just below and above a
    // region's length. Past the smallest exponents, where the numbers are
    // small enough for their smallest factors to lie below the medium
    // primes, every stage has hits of its own.
    struct stage_case {
        uint32_t n0, nexp, kc, ncand;
        uint64_t pmax;
    } cases[] = {
        {0, 3, 1, 1500, 8009},
        {1000, 2, 1, 9000, 12007},
        {31, 1, 7, 16384, 16381},
        {100, 1, 3, 17000, 16411},
        {500, 2, 1, 2047, 8011},
        {64, 1, 101, 5000, 15013},
        {77, 1, 11, 16384, 20011},
        {4294967294u, 2, 4294967295u - 2 * 1500, 1500, 12007},
        {2147483648u, 1, 2147483647u, 700, 65537},
    };
    sieve_scratch scr;
    scr.seg_bits = 4096;
    scr.window_bits = 8192;
    scr.region_len = 16384;
    for (const stage_case& c : cases)
        for (const form_row& row : form_table) {
            sieve_job job{c.n0, c.nexp, c.kc, c.ncand, c.pmax, row.form};
            std::vector<uint32_t> surv(job.nexp, 0);
            sieve_range(job, surv.data(), scr);
            std::vector<uint64_t> primes = primes_upto(c.pmax);
            for (uint32_t e = 0; e < job.nexp; ++e) {
                uint32_t n = job.n0 + e;
                sieve_params sp{n, n, job.kc, last_k(job), job.pmax, job.form};
                ASSERT_EQ(surv[e], reference_survivors(w, n, sp, primes))
                    << "n=" << n << " k from " << job.kc << " ncand " << job.ncand << " pmax "
                    << job.pmax << " form " << row.option;
            }
        }
}

TEST(DeepStagesRuns, RunsOfARegionShareItsStart)
{
    // A region's runs of exponents from one start of its large entries made
    // at the job's first exponent: runs that step a copy of its classes
    // forward, runs far enough on to start again from its primes, every
    // form, against the same cut (segments of 4096, windows of 8192, regions
    // of 16384) with a start in every run, which EveryStageMeetsTheReference
    // holds to the reference. The last region is shorter; the large primes
    // are those of [1024, 16384).
    struct runs_case {
        uint32_t n0, nexp, groups;
    } cases[] = {
        {1000, 9, 3},    // runs from exponents 0, 3 and 6 of the job
        {77, 14, 3},     // from 0, 5 and 10
        {100000, 40, 4}, // from 0, 10, 20 and 30
    };
    sieve_scratch own;
    own.seg_bits = 4096;
    own.window_bits = 8192;
    own.region_len = 16384;
    region_scratch scr;
    slice_scratch slc;
    for (const runs_case& c : cases)
        for (const form_row& row : form_table) {
            const sieve_job job{c.n0, c.nexp, 7, 40000, 100003, row.form};
            std::vector<uint32_t> want(job.nexp, 0), got(job.nexp, 0);
            sieve_range(job, want.data(), own);
            block_plan bp = plan_block(job, own.region_len, own.seg_bits, own.window_bits);
            bp.ngroups = c.groups;
            bp.nstarts = bp.nregions;
            ASSERT_LT(bp.lo[stage_window], bp.lo[stage_sparse]);
            hit_set hits;
            reset_hits(hits, job.nexp, job.ncand);
            for (uint64_t s = 0; s < bp.nslices; ++s)
                run_slice(bp, s, hits, slc);
            std::vector<large_start> starts(bp.nstarts);
            for (uint32_t r = 0; r < bp.nstarts; ++r)
                make_large_start(bp, r, starts[r], scr);
            const hit_set* sets = &hits;
            for (uint32_t q = 0; q < region_tasks(bp); ++q)
                run_region(bp, q, &sets, 1, got.data(), scr, &starts[q % bp.nregions]);
            EXPECT_EQ(got, want) << "n from " << c.n0 << ", " << c.groups << " runs, form "
                                 << row.option;
        }
}

TEST_F(DeepStages, TunedLengthsMeetTheReference)
{
    // The tuned segment, one region: medium primes below the range's width,
    // sparse ones above it, against the reference.
    sieve_scratch scr;
    const sieve_job jobs[] = {
        {1000, 3, 1, 1001, 200003, form_plus},
        {77, 2, 1, 1001, 200003, form_twin},
    };
    for (const sieve_job& job : jobs) {
        std::vector<uint32_t> surv(job.nexp, 0);
        sieve_range(job, surv.data(), scr);
        std::vector<uint64_t> primes = primes_upto(job.pmax);
        for (uint32_t e = 0; e < job.nexp; ++e) {
            uint32_t n = job.n0 + e;
            sieve_params sp{n, n, job.kc, last_k(job), job.pmax, job.form};
            ASSERT_EQ(surv[e], reference_survivors(w, n, sp, primes)) << "n=" << n;
        }
    }
}

TEST(DeepStagesBounds, StagesTileTheDepth)
{
    // The stages' bounds never decrease, start the marked primes at the
    // patterns' limit and end at pmax + 1; the slices cover the sparse range
    // exactly, one after another; at the table's depth only the patterns
    // and the medium primes have primes.
    for (uint64_t pmax : {7ull, 300ull, 7927ull, 7933ull, 1000003ull, 999999937ull, 1ull << 40})
        for (uint32_t ncand : {1u, 64u, 5000u, 1u << 20})
            for (uint32_t region : {0u, 64u, 4096u, 16384u})
                for (uint32_t seg : {0u, 4096u}) {
                    sieve_job job{1000, 3, 1, ncand, pmax, form_plus};
                    const block_plan bp = plan_block(job, region, seg, seg ? 8192 : 0);
                    for (int st = 0; st < stage_count; ++st)
                        ASSERT_LE(bp.lo[st], bp.lo[st + 1]) << "stage " << st << " pmax " << pmax;
                    ASSERT_EQ(bp.lo[stage_count], pmax + 1);
                    ASSERT_EQ(bp.lo[stage_medium], std::min<uint64_t>(pre_prime_limit, pmax + 1));
                    if (at_table_depth(pmax)) {
                        ASSERT_EQ(bp.lo[stage_window], pmax + 1);
                    }
                    ASSERT_EQ(bp.nslices == 0, bp.lo[stage_sparse] == pmax + 1) << pmax;
                    uint64_t next = bp.lo[stage_sparse];
                    for (uint64_t sl = 0; sl < bp.nslices; ++sl) {
                        uint64_t lo = 0, hi = 0;
                        slice_bounds(bp, sl, lo, hi);
                        ASSERT_EQ(lo, next) << "slice " << sl << " pmax " << pmax;
                        ASSERT_LE(lo, hi);
                        next = hi + 1;
                    }
                    ASSERT_EQ(next, pmax + 1) << "region " << region << " ncand " << ncand;
                }
}

TEST(DeepStagesWide, TunedLengthsMatchShortSegments)
{
    // Ranges too wide for the reference: the tuned lengths (large primes
    // from 2^15, several regions; or one region, in windows of 2^21 where it
    // is longer) against short segments, windows and regions, whose every
    // stage the reference checks above.
    const sieve_job jobs[] = {
        {12, 2, 5, (1u << 17) + 900, 1000003, form_minus},
        {400, 2, 1, 3 * (1u << 17) + 5, 3000017, form_sg},
        {9, 1, 4294967295u - 2 * 599999, 600000, 20000003, form_plus},
        {50, 2, 1, (1u << 22) + 4999, 9000011, form_twin},
    };
    for (const sieve_job& job : jobs) {
        sieve_scratch tuned, whole, shorter;
        tuned.region_len = 1u << 18;
        shorter.seg_bits = 4096;
        shorter.window_bits = 16384;
        shorter.region_len = 65536;
        std::vector<uint32_t> a(job.nexp, 0), b(job.nexp, 0), c(job.nexp, 0);
        sieve_range(job, a.data(), tuned);
        sieve_range(job, b.data(), whole);
        sieve_range(job, c.data(), shorter);
        EXPECT_EQ(a, c) << "n0=" << job.n0 << " ncand " << job.ncand;
        EXPECT_EQ(b, c) << "n0=" << job.n0 << " ncand " << job.ncand << ", one region";
    }
}

TEST(DeepStagesWide, EveryCacheCutMatchesShortSegments)
{
    // The segments and windows that the caches of other processors give
    // (a small and a large first-level cache, second-level caches from 256
    // KiB to 4 MiB) cut the same work differently and must count the same
    // as the short segments that the reference checks above.
    const cache_sizes caches[] = {
        {8u << 10, 256u << 10, "test"},
        {32u << 10, 512u << 10, "test"},
        {48u << 10, 1280u << 10, "test"},
        {2u << 20, 4u << 20, "test"},
    };
    const sieve_job jobs[] = {
        {12, 2, 5, (1u << 19) + 900, 1000003, form_minus},
        {400, 1, 1, 3 * (1u << 19) + 5, 3000017, form_sg},
        {50, 1, 1, (1u << 22) + 4999, 9000011, form_twin},
        {9, 1, 4294967295u - 2 * 599999, 600000, 20000003, form_plus},
    };
    for (const sieve_job& job : jobs) {
        sieve_scratch shorter;
        shorter.seg_bits = 4096;
        shorter.window_bits = 16384;
        shorter.region_len = 65536;
        std::vector<uint32_t> want(job.nexp, 0);
        sieve_range(job, want.data(), shorter);
        for (const cache_sizes& cs : caches) {
            const cache_cut cut = cut_for(cs);
            sieve_scratch scr;
            scr.seg_bits = cut.seg_bits;
            scr.window_bits = cut.window_bits;
            std::vector<uint32_t> got(job.nexp, 0);
            sieve_range(job, got.data(), scr);
            EXPECT_EQ(got, want) << "n0=" << job.n0 << " ncand " << job.ncand << ", segments of "
                                 << cut.seg_bits << ", windows of " << cut.window_bits;
        }
    }
}

using WidePrimes = work_fixture;

TEST_F(WidePrimes, SparseHitsAreTheDividingPrimes)
{
    // The sparse stage alone, over windows of primes at the 32-bit lanes'
    // end, at 2^32, at the end of exact double products (2^50) and below
    // 2^62: a hit at (e, i) exactly when one of the window's primes divides
    // a number of k = kc + 2i at n0 + e.
    struct window {
        uint64_t lo, hi;
        uint32_t n0, kc;
    } wins[] = {
        {(1ull << 31) - 3000, (1ull << 31) + 3000, 7, 1},
        {(1ull << 32) - 3000, (1ull << 32) + 3000, 4294967290u, 4294967295u - 2 * 99},
        {(1ull << 50) - 2500, (1ull << 50) + 2500, 65536 + 77, 3},
        {(1ull << 62) - 2500, 1ull << 62, 2147483647u, 12345},
    };
    slice_scratch scr;
    hit_set hits;
    for (const window& wd : wins) {
        const std::vector<uint64_t> primes = primes_in(wd.lo, wd.hi);
        ASSERT_FALSE(primes.empty());
        for (const form_row& row : form_table) {
            sieve_job job{wd.n0, 3, wd.kc, 100, wd.hi, row.form};
            reset_hits(hits, job.nexp, job.ncand);
            sparse_primes(job, primes.data(), primes.size(), hits, scr);
            for (uint32_t e = 0; e < job.nexp; ++e) {
                uint64_t got[2] = {0, 0};
                apply_hits(hits, e, 0, job.ncand, got);
                for (uint32_t i = 0; i < job.ncand; ++i) {
                    bool hit = (got[i / 64] >> (i % 64)) & 1;
                    bool want = reference_hit(w, primes, job.form, job.kc + 2 * i, job.n0 + e);
                    ASSERT_EQ(hit, want) << "primes from " << wd.lo << " k=" << job.kc + 2 * i
                                         << " n=" << job.n0 + e << " form " << row.option;
                }
            }
        }
    }
}

TEST_F(WidePrimes, WindowsOfExponentsFindTheSameHits)
{
    // Primes far longer than the k range go through several exponents a
    // step: a window of w exponents tested at once, a tail window shorter
    // than w, k ranges from 1 and from higher up, every form. Too many primes
    // for one-by-one tests of every candidate, so the hits are worked out
    // prime by prime with GMP instead: p divides k*2^m + s exactly when
    // k = -s * 2^-m (mod p), one k of the range at most since p > kmax; and
    // each such hit is confirmed by testing its number itself.
    struct windows {
        uint64_t lo, hi;
        uint32_t n0, nexp, kc, ncand;
    } cases[] = {
        {30000, 110000, 1000, 31, 1, 100},           // windows from 3 to 5, a tail of 1 to 3
        {400000, 900000, 77, 13, 1001, 40},          // wider windows, k from 1001
        {3000000, 4000000, 4294967290u, 6, 3, 200},  // the second sg number past 2^32
    };
    // The form's numbers as k*2^(n+shift) + sign.
    const std::vector<std::pair<int, uint32_t>> numbers[] = {
        {{+1, 0}}, {{-1, 0}}, {{-1, 0}, {+1, 0}}, {{-1, 0}, {-1, 1}}};
    slice_scratch scr;
    scr.drop_eliminated = false;  // every hit, also on indices 3 to 13 have eliminated
    hit_set hits;
    mpz_t two, e, m, c;
    mpz_inits(two, e, m, c, nullptr);
    mpz_set_ui(two, 2);
    for (const windows& cs : cases) {
        const std::vector<uint64_t> primes = primes_in(cs.lo, cs.hi);
        const uint32_t kmax = cs.kc + 2 * (cs.ncand - 1);
        for (const form_row& row : form_table) {
            sieve_job job{cs.n0, cs.nexp, cs.kc, cs.ncand, cs.hi, row.form};
            reset_hits(hits, job.nexp, job.ncand);
            sparse_primes(job, primes.data(), primes.size(), hits, scr);
            uint32_t found = 0;
            for (uint32_t x = 0; x < job.nexp; ++x) {
                std::vector<uint64_t> want((job.ncand + 63) / 64, 0), got(want.size(), 0);
                apply_hits(hits, x, 0, job.ncand, got.data());
                for (uint64_t p : primes) {
                    mpz_set_ui(m, p);
                    for (auto [sign, shift] : numbers[row.form]) {
                        mpz_set_ui(e, uint64_t(job.n0 + x) + shift);
                        mpz_neg(e, e);
                        mpz_powm(c, two, e, m);  // 2^-(n+shift)
                        if (sign > 0)
                            mpz_sub(c, m, c);
                        uint64_t k = mpz_get_ui(c);  // p > kmax: the one k it may hit
                        if (k % 2 && k >= cs.kc && k <= kmax) {
                            uint64_t i = (k - cs.kc) / 2;
                            want[i / 64] |= uint64_t(1) << (i % 64);
                            ASSERT_TRUE(divides_number(w, p, uint32_t(k),
                                                       uint64_t(job.n0 + x) + shift, sign));
                        }
                    }
                }
                ASSERT_EQ(got, want)
                    << "primes from " << cs.lo << " n=" << job.n0 + x << " form " << row.option;
                for (uint64_t word : want)
                    found += uint32_t(__builtin_popcountll(word));
            }
            EXPECT_GT(found, 20u) << "too few hits to show anything, primes from " << cs.lo;
        }
    }
    mpz_clears(two, e, m, c, nullptr);
}

TEST_F(WidePrimes, ShorterPrimesHitInRuns)
{
    // Sparse primes shorter than the k range hit each exponent several
    // times, i, i+p, ...: runs of one or two against primes on both sides of
    // the range's length, and of a dozen that fill the hit buffers many times
    // over, every form, with and without each hit's prime kept. The hits are
    // worked out prime by prime with GMP: p divides k*2^m + s exactly for the
    // k = -s * 2^-m (mod p), the first of each prime's run confirmed by
    // testing its number itself; a kept prime must divide its hit's number.
    struct runs {
        uint64_t lo, hi;
        uint32_t n0, nexp, kc, ncand;
    } cases[] = {
        {1000, 3000, 100000, 3, 1, 2500},
        {3000, 4200, 77, 2, 12345, 30000},
    };
    const std::vector<std::pair<int, uint32_t>> numbers[] = {
        {{+1, 0}}, {{-1, 0}}, {{-1, 0}, {+1, 0}}, {{-1, 0}, {-1, 1}}};
    slice_scratch scr;
    scr.drop_eliminated = false;  // every hit, also on indices 3 to 13 have eliminated
    mpz_t two, e, m, c;
    mpz_inits(two, e, m, c, nullptr);
    mpz_set_ui(two, 2);
    for (const runs& cs : cases) {
        const std::vector<uint64_t> primes = primes_in(cs.lo, cs.hi);
        const uint64_t kmax = cs.kc + 2 * uint64_t(cs.ncand - 1);
        for (const form_row& row : form_table) {
            const sieve_job job{cs.n0, cs.nexp, cs.kc, cs.ncand, cs.hi, row.form};
            hit_set plain, noted;
            noted.primes = true;
            reset_hits(plain, job.nexp, job.ncand);
            reset_hits(noted, job.nexp, job.ncand);
            sparse_primes(job, primes.data(), primes.size(), plain, scr);
            sparse_primes(job, primes.data(), primes.size(), noted, scr);
            uint32_t found = 0;
            for (uint32_t x = 0; x < job.nexp; ++x) {
                const uint64_t n = uint64_t(job.n0) + x;
                std::vector<uint64_t> want((job.ncand + 63) / 64, 0), got(want.size(), 0);
                for (uint64_t p : primes)
                    for (auto [sign, shift] : numbers[row.form]) {
                        mpz_set_ui(m, p);
                        mpz_set_ui(e, n + shift);
                        mpz_neg(e, e);
                        mpz_powm(c, two, e, m);  // 2^-(n+shift)
                        if (sign > 0)
                            mpz_sub(c, m, c);
                        // The first odd k >= kc of its class, then every 2p.
                        uint64_t k = mpz_get_ui(c);
                        if (k < cs.kc)
                            k += (cs.kc - k + p - 1) / p * p;
                        if (k % 2 == 0)
                            k += p;
                        if (k <= kmax) {
                            ASSERT_TRUE(divides_number(w, p, k, n + shift, sign));
                        }
                        for (; k <= kmax; k += 2 * p) {
                            const uint64_t i = (k - cs.kc) / 2;
                            want[i / 64] |= uint64_t(1) << (i % 64);
                        }
                    }
                apply_hits(plain, x, 0, job.ncand, got.data());
                ASSERT_EQ(got, want) << "primes from " << cs.lo << " n=" << n << " form "
                                     << row.option;
                std::vector<uint64_t> low(want.size(), 0), marked(want.size(), 0);
                std::vector<sparse_factor> hints;
                apply_noting_primes(noted, x, 0, job.ncand, marked.data(), low.data(), hints);
                ASSERT_EQ(marked, want) << "primes kept, from " << cs.lo << " n=" << n;
                ASSERT_TRUE(hints.empty() || starts_exponent(hints[0]));
                for_each_hint(hints.data(), hints.data() + hints.size(),
                              [&](uint32_t he, uint32_t hi, uint32_t hp) {
                                  const uint64_t k = cs.kc + 2 * uint64_t(hi);
                                  bool divides = false;
                                  for (auto [sign, shift] : numbers[row.form])
                                      divides |= divides_number(w, hp, k, n + shift, sign);
                                  ASSERT_TRUE(divides && he == x)
                                      << "k=" << k << " p=" << hp << " n=" << n;
                              });
                for (uint64_t word : want)
                    found += uint32_t(__builtin_popcountll(word));
            }
            EXPECT_GT(found, 500u) << "too few hits to show anything, primes from " << cs.lo;
        }
    }
    mpz_clears(two, e, m, c, nullptr);
}

TEST(WidePrimesWindows, MatchPlainSteps)
{
    if (cpu_path() == kernel_path::baseline)
        GTEST_SKIP() << "windows of exponents exist only in the AVX2 loops";
    // Windows in 64-bit lanes (from 2^31), of 3 up to 16 exponents (up to
    // 31 where the far primes start and step in one pass), against plain
    // steps through the same primes: too few of them hit to check against
    // GMP one by one, and the plain steps are checked that way above.
    struct windows {
        uint64_t lo, hi;
        uint32_t n0, nexp, kc, ncand;
    } cases[] = {
        {(1ull << 32) - 400000, (1ull << 32) + 400000, 100000, 300, 1, 4000000},  // w = 5
        {1ull << 36, (1ull << 36) + 4000000, 4294967000u, 295, 12345, 300000},    // w = 12
        {1ull << 41, (1ull << 41) + 6000000, 31, 1000, 7, 1000000},               // w = 15
        {1ull << 40, (1ull << 40) + 1000000, 77, 12, 1, 1u << 28},   // w = 8, p_hi past 2^32
        {1ull << 34, (1ull << 34) + 8000000, 100000, 610, 1, 8192},  // one pass: w = 20, a tail
        {1ull << 34, (1ull << 34) + 4000000, 99999, 610, 1001, 8192},  // and k from 1001: w = 19
        // One pass with w = 11, its powers 2^-n from n = 0, from a chain of
        // one bit, from below and above powers of two, from near 2^32.
        {1ull << 36, (1ull << 36) + 1000000, 0, 20, 1, 1u << 24},
        {1ull << 36, (1ull << 36) + 1000000, 51, 20, 1, 1u << 24},
        {1ull << 36, (1ull << 36) + 1000000, 65515, 40, 1, 1u << 24},
        {1ull << 36, (1ull << 36) + 1000000, 4294967275u, 20, 1, 1u << 24},
    };
    slice_scratch scr;
    scr.drop_eliminated = false;  // every hit, also on indices 3 to 13 have eliminated
    for (const windows& c : cases)
        for (const form_row& row : form_table) {
            const std::vector<uint64_t> primes = primes_in(c.lo, c.hi);
            sieve_job job{c.n0, c.nexp, c.kc, c.ncand, c.hi, row.form};
            hit_set a, b;
            reset_hits(a, job.nexp, job.ncand);
            reset_hits(b, job.nexp, job.ncand);
            sparse_primes(job, primes.data(), primes.size(), a, scr);
            sparse_windows = false;
            sparse_primes(job, primes.data(), primes.size(), b, scr);
            sparse_windows = true;
            std::vector<uint64_t> wa((job.ncand + 63) / 64), wb(wa.size());
            uint64_t hits = 0;
            for (uint32_t e = 0; e < job.nexp; ++e) {
                std::fill(wa.begin(), wa.end(), 0);
                std::fill(wb.begin(), wb.end(), 0);
                apply_hits(a, e, 0, job.ncand, wa.data());
                apply_hits(b, e, 0, job.ncand, wb.data());
                ASSERT_EQ(wa, wb) << "primes from " << c.lo << " n=" << job.n0 + e << " form "
                                  << row.option;
                for (uint64_t word : wb)
                    hits += uint64_t(__builtin_popcountll(word));
            }
            EXPECT_GT(hits, 50u) << "too few hits to show anything, primes from " << c.lo;
        }
}

TEST_F(WidePrimes, DroppedHitsAreOnEliminatedIndicesOnly)
{
    // The filter drops a sparse hit only where 3 to 13 have eliminated the
    // index already (their divisibility checked one by one), and keeps all
    // the others; at many hits, in every form.
    const std::vector<uint64_t> primes = primes_in(2000000, 2600000);
    const std::vector<uint64_t> small = {3, 5, 7, 11, 13};
    slice_scratch scr;
    for (const form_row& row : form_table) {
        sieve_job job{4321, 9, 777, 3000, 2600000, row.form};
        hit_set kept, all;
        reset_hits(kept, job.nexp, job.ncand);
        reset_hits(all, job.nexp, job.ncand);
        sparse_primes(job, primes.data(), primes.size(), kept, scr);
        scr.drop_eliminated = false;
        sparse_primes(job, primes.data(), primes.size(), all, scr);
        scr.drop_eliminated = true;
        uint32_t dropped = 0, stayed = 0;
        for (uint32_t e = 0; e < job.nexp; ++e) {
            std::vector<uint64_t> a((job.ncand + 63) / 64), b(a.size());
            apply_hits(kept, e, 0, job.ncand, a.data());
            apply_hits(all, e, 0, job.ncand, b.data());
            for (uint32_t i = 0; i < job.ncand; ++i) {
                bool in_kept = a[i / 64] >> (i % 64) & 1, in_all = b[i / 64] >> (i % 64) & 1;
                ASSERT_FALSE(in_kept && !in_all) << "i=" << i;
                if (in_all && !in_kept) {
                    ++dropped;
                    ASSERT_TRUE(reference_hit(w, small, job.form, job.kc + 2 * i, job.n0 + e))
                        << "dropped a hit on a live index, i=" << i << " form " << row.option;
                } else if (in_kept) {
                    ++stayed;
                    ASSERT_FALSE(reference_hit(w, small, job.form, job.kc + 2 * i, job.n0 + e))
                        << "kept a hit on an eliminated index, i=" << i << " form " << row.option;
                }
            }
        }
        EXPECT_GT(dropped, 100u);
        EXPECT_GT(stayed, 50u);
    }
}

TEST(DeepMarking, KernelsLeaveOutOnlyTheThirdsSaid)
{
    // The large and window primes' marking against the one-hit-at-a-time
    // loop, on this path: the same bits but, where dead3 says 3 has set them
    // already, perhaps some of those; nothing past len; the next offsets
    // the same. Primes with a hit or two and with dozens, counts that end
    // inside a register, every set of dead residues.
    struct marking {
        uint32_t len, plo, phi, step;
    } cases[] = {{1u << 21, 30000, 1100000, 1}, {100003, 5000, 120000, 1}, {70001, 2000, 9000, 3}};
    std::mt19937 rng(23);
    for (const marking& c : cases) {
        std::vector<uint32_t> p;
        for (uint64_t q : primes_in(c.plo, c.phi))
            p.push_back(uint32_t(q));
        p.resize((p.size() - 7) / 16 * 16 + 7);  // a tail the registers leave
        const uint32_t np = uint32_t(p.size());
        std::vector<uint32_t> x(np);
        for (uint32_t j = 0; j < np; ++j)
            x[j] = uint32_t(rng() % (uint64_t(c.step) * p[j] + c.len / 2));
        const size_t words = (c.len + 63) / 64, pad = mark_pad_words(c.step * p.back());
        std::vector<uint64_t> want(words + pad), third(words + pad);
        std::vector<uint32_t> want_off(np);
        for (uint32_t j = 0; j < np; ++j) {
            uint64_t i = x[j];
            for (; i < c.len; i += uint64_t(c.step) * p[j])
                want[i / 64] |= uint64_t(1) << (i % 64);
            want_off[j] = uint32_t(i - c.len);
        }
        for (uint32_t dead3 = 0; dead3 < 7; ++dead3) {
            std::fill(third.begin(), third.end(), 0);
            for (uint32_t i = 0; i < c.len; ++i)
                if (dead3 >> (i % 3) & 1)
                    third[i / 64] |= uint64_t(1) << (i % 64);
            std::vector<uint64_t> large(words + pad), primes(words + pad);
            std::vector<uint32_t> off = x;
            if (c.step == 1)
                mark_large(large.data(), c.len, p.data(), x.data(), np, dead3);
            mark_primes(primes.data(), c.len, p.data(), off.data(), np, c.step, dead3);
            ASSERT_EQ(off, want_off) << "len " << c.len << " dead3 " << dead3;
            for (const std::vector<uint64_t>* got : {&large, &primes}) {
                if (got == &large && c.step != 1)
                    continue;
                for (size_t k = 0; k < words + pad; ++k) {
                    ASSERT_EQ((*got)[k] & ~want[k], 0u) << "a bit no prime hits, word " << k;
                    ASSERT_EQ(((*got)[k] | third[k]), (want[k] | third[k]))
                        << "a hit left out, word " << k << " len " << c.len << " dead3 " << dead3
                        << (got == &large ? " (large)" : " (window)");
                }
            }
        }
    }
}

TEST(DeepMarking, PairsOfThirdsMarkEveryHit)
{
    // The medium primes' pairs of thirds (step 3p, a < b < a + 3p) against
    // the one-hit-at-a-time loop, on this path: the same bits, nothing past
    // len, the next offsets the same and in order. Primes with a hit or two
    // a third and with dozens, a tail the registers leave.
    struct segment {
        uint32_t len, plo, phi;
    } cases[] = {{1u << 17, 257, 32768}, {40000, 3000, 14000}};
    std::mt19937 rng(29);
    for (const segment& c : cases) {
        std::vector<uint32_t> p;
        for (uint64_t q : primes_in(c.plo, c.phi))
            p.push_back(uint32_t(q));
        p.resize((p.size() - 5) / 8 * 8 + 5);
        const uint32_t np = uint32_t(p.size());
        std::vector<uint32_t> off(2 * np), want_off(2 * np);
        const size_t words = (c.len + 63) / 64, pad = mark_pad_words(3 * p.back());
        std::vector<uint64_t> want(words + pad), got(words + pad);
        for (uint32_t j = 0; j < np; ++j) {
            const uint32_t s = 3 * p[j], a = uint32_t(rng() % s);
            off[2 * j] = a;
            off[2 * j + 1] = a + p[j] * (1 + rng() % 2);
            for (uint32_t t = 0; t < 2; ++t) {
                uint64_t i = off[2 * j + t];
                for (; i < c.len; i += s)
                    want[i / 64] |= uint64_t(1) << (i % 64);
                want_off[2 * j + t] = uint32_t(i - c.len);
            }
            if (want_off[2 * j] > want_off[2 * j + 1])
                std::swap(want_off[2 * j], want_off[2 * j + 1]);
        }
        mark_pairs(got.data(), c.len, p.data(), off.data(), np);
        ASSERT_EQ(off, want_off) << "len " << c.len;
        ASSERT_EQ(got, want) << "len " << c.len;
    }
}

TEST(DeepScan, ThreadsGiveTheSameCounts)
{
    // Enough exponents and k for several slices and regions a block.
    const sieve_params cases[] = {
        {5000, 5060, 1, 400001, 2000003, form_plus},
        {3, 4, 1, 3000001, 20000003, form_sg},
    };
    // Some of them share a region's exponents among several tasks (runs of
    // unequal length among them), which the counts must not show.
    bool grouped = false;
    for (const sieve_params& sp : cases) {
        std::vector<uint64_t> want;
        sieve_scratch scr;
        for (uint64_t n = sp.nmin; n <= sp.nmax; ++n) {
            sieve_job job{uint32_t(n), 1, sp.kmin, uint32_t(candidate_count(sp)), sp.pmax, sp.form};
            uint32_t s = 0;
            sieve_range(job, &s, scr);
            want.push_back(s);
        }
        for (unsigned threads : {1u, 3u, 8u}) {
            std::vector<uint64_t> got;
            scan_hooks hooks;
            hooks.block = [&](uint32_t, const uint64_t* s, uint32_t c) {
                got.insert(got.end(), s, s + c);
            };
            run_scan(sp, threads, hooks);
            EXPECT_EQ(got, want) << "threads " << threads << " n " << sp.nmin;
            const scan_plan pl = plan_scan(sp, threads);
            grouped |= pl.groups > 1 && pl.cut.block % pl.groups != 0;
        }
    }
    EXPECT_TRUE(grouped) << "no case shares a region's exponents among tasks";
}

TEST_F(work_fixture, SparseHintsNameTheSmallestPrime)
{
    // Every k whose smallest prime lies in the hints' range is named with that
    // prime, and every hint names a prime of the range that divides one of
    // its k's numbers: on every form, a block of slices and regions, with
    // the slices spread over threads or not, and regions of one word.
    struct hint_case {
        uint32_t nmin, nmax;
        uint64_t kmax;
        uint32_t least_named;  // below it the case tests little
    } cases[] = {{60, 63, 2001, 25}, {60, 99, 101, 10}};
    const uint64_t pmax = 20011;
    const std::vector<uint64_t> primes = primes_upto(pmax);
    for (const hint_case& c : cases)
        for (const form_row& row : form_table) {
            // The smallest prime of each (n, k), 0 for none up to pmax.
            std::map<std::pair<uint32_t, uint64_t>, uint64_t> least;
            for (uint32_t n = c.nmin; n <= c.nmax; ++n)
                for (uint64_t k = 1; k <= c.kmax; k += 2) {
                    uint64_t& q = least[{n, k}];
                    for (size_t j = 0; j < primes.size() && !q; ++j)
                        if (reference_hit(w, {primes[j]}, row.form, k, n))
                            q = primes[j];
                }
            for (unsigned threads : {1u, 3u}) {
                SCOPED_TRACE(std::string(row.option) + ", threads " + std::to_string(threads) +
                             ", kmax " + std::to_string(c.kmax));
                std::map<std::pair<uint32_t, uint64_t>, std::vector<uint64_t>> named;
                uint64_t from = 0, to = 0;
                bool told = false;
                scan_hooks hooks;
                hooks.block = [](uint32_t, const uint64_t*, uint32_t) {};
                hooks.hints = [&](uint32_t n0, uint32_t nexp, uint64_t kc,
                                  std::vector<factor_hint>& h, uint64_t lo, uint64_t hi) {
                    from = lo;
                    to = hi;
                    told = true;
                    EXPECT_TRUE(h.empty() || starts_exponent(h[0]));
                    for_each_hint(h.data(), h.data() + h.size(),
                                  [&](uint32_t e, uint32_t i, uint32_t p) {
                                      EXPECT_LT(e, nexp);
                                      named[{n0 + e, kc + 2 * uint64_t(i)}].push_back(p);
                                  });
                };
                run_scan({c.nmin, c.nmax, 1, c.kmax, pmax, row.form}, threads, hooks);
                ASSERT_TRUE(told);
                ASSERT_LT(from, to);
                uint32_t sparse_only = 0;
                for (const auto& [nk, q] : least) {
                    const auto at = named.find(nk);
                    if (q < from || q >= to || !q)
                        continue;
                    ++sparse_only;
                    ASSERT_NE(at, named.end()) << "k=" << nk.second << " n=" << nk.first;
                    EXPECT_EQ(*std::min_element(at->second.begin(), at->second.end()), q)
                        << "k=" << nk.second << " n=" << nk.first;
                }
                EXPECT_GT(sparse_only, c.least_named);
                for (const auto& [nk, ps] : named)
                    for (uint64_t p : ps) {
                        EXPECT_TRUE(p >= from && p < to) << p;
                        EXPECT_TRUE(reference_hit(w, {p}, row.form, nk.second, nk.first))
                            << p << " does not divide k=" << nk.second << " n=" << nk.first;
                    }
            }
        }
}

TEST(DeepScan, PastTwoToTheThirtyTwo)
{
    // Candidates k*2^n+1 below 2^64 with k near 2^32, by every odd prime up to
    // the first prime past 2^32. Every composite candidate has a factor
    // below 2^32, and every candidate with n >= 1 lies above the depth, so a
    // survivor is exactly a prime candidate (for n = 0, where k+1 is even,
    // one whose odd part is 1).
    const uint64_t pmax = 4294967311ull;
    sieve_params sp{0, 31, 4294967295u - 2 * 200, 4294967295u, pmax, form_plus};
    std::vector<uint64_t> got;
    scan_hooks hooks;
    hooks.block = [&](uint32_t, const uint64_t* s, uint32_t c) { got.insert(got.end(), s, s + c); };
    run_scan(sp, usable_cores(), hooks);
    ASSERT_EQ(got.size(), 32u);
    for (uint32_t n = 0; n <= 31; ++n) {
        uint32_t want = 0;
        for (uint64_t k = sp.kmin; k <= sp.kmax; k += 2) {
            uint64_t v = (k << n) + 1;
            if (n == 0)
                want += (v & (v - 1)) == 0;
            else
                want += is_prime64(v);
        }
        EXPECT_EQ(got[n], want) << "n=" << n;
    }
}

// A depth past the largest number of the run: the sieve may stop at that
// number, and the counts must be those of the reference at the depth asked
// for (primes above every number divide none of them). Run at a depth that
// would take hours to generate, so a scan that did not stop would time out.
TEST_F(work_fixture, DepthPastTheLargestNumberStopsThere)
{
    for (sieve_form form : {form_plus, form_minus, form_twin, form_sg}) {
        for (uint32_t kmax : {1u, 3u, 99u}) {
            sieve_params sp;
            sp.nmin = 1;
            sp.nmax = 9;
            sp.kmin = 1;
            sp.kmax = kmax;
            sp.form = form;
            sp.pmax = 4611686018427387847ull;  // the largest prime below 2^62
            // Every odd prime up to the largest number, 99 * 2^10 + 1.
            std::vector<uint64_t> primes = primes_upto(99u << 10 | 1u);
            std::vector<uint64_t> got(sp.nmax + 1);
            scan_hooks hooks;
            hooks.block = [&](uint32_t n0, const uint64_t* surv, uint32_t count) {
                for (uint32_t e = 0; e < count; ++e)
                    got[n0 + e] = surv[e];
            };
            run_scan(sp, 2, hooks);
            for (uint32_t n = sp.nmin; n <= sp.nmax; ++n)
                ASSERT_EQ(got[n], reference_survivors(w, n, sp, primes))
                    << "form " << int(form) << " kmax " << kmax << " n " << n;
        }
    }
}
