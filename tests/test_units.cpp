// The units of an MPI job: every exponent and every odd k of the run falls
// in exactly one unit, long k ranges of few exponents are cut into pieces,
// and there are units enough for every rank.
#include <gtest/gtest.h>

#include "primes.h"
#include "scan.h"
#include "score.h"
#include "units.h"

using namespace quarvel;

TEST(Units, TileTheRun)
{
    struct run {
        uint32_t nmin, nmax, kmin, kmax, nprimes;
        unsigned ranks, threads;
        bool spread;  // enough work to give every rank some
    } runs[] = {
        {1, 6, 1, 9, 3, 3, 1, false},
        {1000, 900000, 1, 1000001, 1000, 3, 4, true},  // many exponents: runs of them
        {5, 7, 1, 4294967295u, 1000, 3, 2, true},      // few long exponents: k pieces
        {0, 0, 1, 536870913, 100, 4, 1, true},
        {4294967290u, 4294967295u, 3, 2000000001, 1000, 2, 8, true},
        {7, 6, 1, 9, 3, 3, 1, false},             // nothing to do
        {1, 1000000, 1, 101, 10, 16, 16, false},  // tiny k ranges, little work
        {1, 100000000, 1, 101, 10, 16, 2, true},
    };
    for (const run& r : runs) {
        sieve_params sp;
        sp.nmin = r.nmin;
        sp.nmax = r.nmax;
        sp.kmin = r.kmin;
        sp.kmax = r.kmax;
        sp.pmax = prm[r.nprimes - 1];
        const run_cut units = plan_units(sp, r.ranks, r.threads);
        if (r.nmax < r.nmin) {
            EXPECT_EQ(units.count(), 0u);
            EXPECT_EQ(plan_scan(sp, r.threads).cut.count(), 0u);
            continue;
        }
        if (r.spread) {
            EXPECT_GE(units.count(), 4 * uint64_t(r.ranks)) << r.nmin;
        }
        // The scan's jobs are pieces of a cut too, read by the same mapping.
        for (const run_cut& pl : {units, plan_scan(sp, r.threads).cut}) {
            // Walk the units in order: exponents follow one another, and within
            // a run of exponents the k pieces follow one another from kmin to
            // kmax, all odd.
            uint64_t next_n = r.nmin;
            uint64_t next_k = r.kmin;
            for (uint64_t u = 0; u < pl.count(); ++u) {
                sieve_params up = unit_params(sp, pl, u);
                bool first_piece = u % pl.nchunks == 0;
                if (first_piece) {
                    ASSERT_EQ(up.nmin, next_n) << "unit " << u;
                    next_k = r.kmin;
                }
                ASSERT_EQ(up.kmin, next_k) << "unit " << u;
                ASSERT_LE(up.kmin, up.kmax);
                ASSERT_EQ(up.kmin % 2, 1u);
                ASSERT_EQ(up.kmax % 2, 1u);
                ASSERT_LE(up.nmin, up.nmax);
                next_k = uint64_t(up.kmax) + 2;
                if (u % pl.nchunks == pl.nchunks - 1) {
                    ASSERT_EQ(up.kmax, r.kmax) << "unit " << u;
                    next_n = uint64_t(up.nmax) + 1;
                }
            }
            EXPECT_EQ(next_n, uint64_t(r.nmax) + 1);
        }
    }
    // Deep primes: every unit starts each of them once, so units hold many
    // exponents, and short k ranges are not cut at all.
    sieve_params deep;
    deep.nmin = 1000;
    deep.nmax = 200000;
    deep.kmin = 1;
    deep.kmax = 2000001;
    deep.pmax = 1000000000000ull;
    run_cut dp = plan_units(deep, 4, 8);
    EXPECT_EQ(dp.nchunks, 1u);
    // A start for each of the 3.6e10 primes costs about 64 steps of one
    // exponent: a unit takes 16 starts' worth, about a thousand exponents.
    EXPECT_GE(dp.block, 1000u);
    EXPECT_LE(dp.block, 1100u);
    // One long exponent over the whole k range is shared by several ranks.
    sieve_params one;
    one.nmin = one.nmax = 100;
    one.kmin = 1;
    one.kmax = 4294967295u;
    one.pmax = 7927;
    EXPECT_GE(plan_units(one, 4, 4).nchunks, 4u);
}
