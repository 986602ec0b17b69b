// The score's two roundings at a 64-bit significand, its double and float,
// and its exact comparison with a stored float: the fractions the report's
// examples turn on, and, where long double has a 64-bit significand, a table
// of fractions against the hardware's own arithmetic.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "score.h"

using namespace quarvel;

namespace {

// Odd k from 1 to 2c-1: c candidates.
sieve_params of(uint32_t candidates)
{
    sieve_params sp;
    sp.kmin = 1;
    sp.kmax = 2 * candidates - 1;
    return sp;
}

std::string text(double v)
{
    char b[48];
    std::snprintf(b, sizeof b, "%f", v);
    return b;
}

}  // namespace

TEST(Score, CandidateCount)
{
    EXPECT_EQ(candidate_count(of(5)), 5u);
    sieve_params one;
    one.kmin = one.kmax = 4294967295u;
    EXPECT_EQ(candidate_count(one), 1u);
    sieve_params full;
    full.kmin = 1;
    full.kmax = 4294967295u;
    EXPECT_EQ(candidate_count(full), 2147483648u);
}

// The fractions behind the report's examples. above/below: whether a later
// equal score replaces a best/worst stored from the same score.
TEST(Score, FractionsOfTheExamples)
{
    struct fraction {
        uint32_t survivors, candidates;
        const char* printed;  // the score on its own line
        const char* stored;   // as best or worst
        int side;             // of the 64-bit value from the printed double (as x87 has it)
        bool above, below;    // against its own stored float
    } cases[] = {
        {3, 5, "60.000000", "60.000000", 1, true, false},   // 0.6 rounds upwards
        {2, 5, "40.000000", "40.000000", 0, false, false},  // exact
        {1, 2, "50.000000", "50.000000", 0, false, false},
        {0, 5, "0.000000", "0.000000", 0, false, false},
        {5, 5, "100.000000", "100.000000", 0, false, false},
        {2, 3, "66.666667", "66.666664", -1, true, false},
        {1, 3, "33.333333", "33.333332", -1, true, false},
        {3, 7, "42.857143", "42.857143", 1, false, true},   // stored rounded upwards
        {4, 7, "57.142857", "57.142857", -1, true, false},  // stored rounded downwards
    };
    for (const fraction& c : cases) {
        score_value s = exponent_score(c.survivors, of(c.candidates));
        std::string what = std::to_string(c.survivors) + "/" + std::to_string(c.candidates);
        EXPECT_EQ(text(s.value), c.printed) << what;
        EXPECT_EQ(text(s.single), c.stored) << what;
        EXPECT_EQ(int(s.side), c.side) << what;
        EXPECT_EQ(score_above(s, s.single), c.above) << what;
        EXPECT_EQ(score_below(s, s.single), c.below) << what;
        // The starting extremes: only a score above 0 takes the best, only
        // one below 100 the worst.
        EXPECT_EQ(score_above(s, 0.0f), c.survivors > 0) << what;
        EXPECT_EQ(score_below(s, 100.0f), c.survivors < c.candidates) << what;
    }
    // 3 of 5 lies above 60, yet below the next float up.
    score_value s = exponent_score(3, of(5));
    EXPECT_TRUE(score_above(s, 60.0f));
    EXPECT_TRUE(score_below(s, std::nextafter(60.0f, 100.0f)));
}

#if LDBL_MANT_DIG == 64
// Which floats a fraction is compared with: those at and next to its own
// roundings, and the starting extremes.
static std::vector<float> probes(double value, float single)
{
    std::vector<float> v = {0.0f, 100.0f, single, float(value)};
    for (float f : {single, float(value)}) {
        v.push_back(std::nextafter(f, 0.0f));
        v.push_back(std::nextafter(f, 200.0f));
    }
    return v;
}

// x87 extended precision has the very significand the score is defined at,
// so here the hardware's own roundings are the reference.
static void against_long_double(uint32_t survivors, uint32_t candidates)
{
    long double q = (long double)survivors / (long double)candidates;
    long double x = q * 100.0L;
    score_value s = exponent_score(survivors, of(candidates));
    std::string what = std::to_string(survivors) + "/" + std::to_string(candidates);
    ASSERT_EQ(s.value, (double)x) << what;
    ASSERT_EQ(s.single, (float)x) << what;
    for (float f : probes(s.value, s.single)) {
        ASSERT_EQ(score_above(s, f), x > (long double)f) << what << " against " << f;
        ASSERT_EQ(score_below(s, f), x < (long double)f) << what << " against " << f;
    }
}

TEST(Score, AgreesWithLongDoubleOnSmallCounts)
{
    for (uint32_t c = 1; c <= 300; ++c)
        for (uint32_t s = 0; s <= c; ++s)
            ASSERT_NO_FATAL_FAILURE(against_long_double(s, c));
}

TEST(Score, AgreesWithLongDoubleOnRandomFractions)
{
    std::mt19937 rng(20240517);
    for (int i = 0; i < 200000; ++i) {
        // Candidate counts of every size up to 2^31, survivors anywhere in
        // them, with extra weight near the ends.
        uint32_t bits = 1 + rng() % 31;
        uint32_t c = 1 + uint32_t(rng() % (uint64_t(1) << bits));
        uint32_t near = rng() % 8;
        uint32_t s;
        switch (rng() % 4) {
        case 0: s = near < c ? near : c; break;
        case 1: s = near < c ? c - near : 0; break;
        default: s = uint32_t(rng() % (uint64_t(c) + 1)); break;
        }
        ASSERT_NO_FATAL_FAILURE(against_long_double(s, c));
    }
}
#else
TEST(Score, AgreesWithLongDouble)
{
    GTEST_SKIP() << "long double here has a " << LDBL_MANT_DIG
                 << "-bit significand, not 64: no hardware reference";
}
#endif
