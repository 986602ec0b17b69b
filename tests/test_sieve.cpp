// The prime table and the engine against the per-candidate reference on
// chosen ranges.
#include <gtest/gtest.h>

#include <cmath>

#include "candidate.h"
#include "classes.h"
#include "engine.h"
#include "primelib.h"
#include "primes.h"
#include "work_fixture.h"

using namespace quarvel;

TEST(PrimeTable, FirstThousandOddPrimes)
{
    // Trial division, independent of how the table was made.
    uint32_t i = 0;
    for (uint32_t n = 3; i < prm_size; n += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= n && prime; d += 2)
            prime = n % d != 0;
        if (prime) {
            ASSERT_EQ(prm[i], n) << "index " << i;
            ++i;
        }
    }
    EXPECT_EQ(prm[0], 3u);
    EXPECT_EQ(prm[99], 547u);
    EXPECT_EQ(prm[999], 7927u);
}

TEST(PrimeStream, RangesInTurnGiveTheirOwnPrimes)
{
    // One stream read range after range, as a thread takes slice after
    // slice: ranges that go on from the last one (and so the generator),
    // gaps, steps back, new reaches, a range past its reach, an empty one
    // and one left half read; each against GMP's test of every odd number.
    struct range {
        uint64_t lo, hi, reach;
        size_t take;  // primes read before the next range (0: all)
    };
    const uint64_t far = 1000000000000;
    const std::vector<std::vector<range>> cases = {
        {{3, 5000, 20000, 0}, {5001, 12000, 20000, 0}, {12001, 20000, 20000, 0}},
        {{far, far + 3000, far + 9000, 0},
         {far + 3001, far + 6000, far + 9000, 0},
         {far + 6001, far + 12000, far + 9000, 0},
         {far + 12001, far + 15000, far + 9000, 0}},
        {{1000, 3000, 9000, 10}, {3001, 6000, 9000, 0}, {6001, 9000, 9000, 0}},
        {{1000, 3000, 9000, 0}, {2000, 5000, 9000, 0}, {5002, 7000, 9000, 0}},
        {{1000, 3000, 9000, 0},
         {3001, 5000, 7000, 0},
         {5001, 4000, 7000, 0},
         {5001, 6000, 7000, 0}},
        {{(1ull << 31) - 2000, (1ull << 31) - 1, 1ull << 32, 0},
         {1ull << 31, (1ull << 31) + 2000, 1ull << 32, 0}},
    };
    prime_stream s;
    for (const std::vector<range>& steps : cases)
        for (const range& r : steps) {
            std::vector<uint64_t> want;
            for (uint64_t n = r.lo | 1; n <= r.hi; n += 2)
                if (n >= 3 && is_prime_u64(n))
                    want.push_back(n);
            open_stream(s, r.lo, r.hi, r.reach);
            std::vector<uint64_t> got;
            uint64_t chunk[37];  // reads that end inside the generator's runs
            const size_t cap = r.take ? std::min<size_t>(r.take, 37) : 37;
            for (size_t n; (n = read_stream(s, chunk, cap)) > 0;) {
                got.insert(got.end(), chunk, chunk + n);
                if (r.take && got.size() >= r.take)
                    break;
            }
            if (r.take)
                want.resize(std::min(want.size(), got.size()));
            ASSERT_EQ(got, want) << "[" << r.lo << ", " << r.hi << "] reaching " << r.reach;
            if (r.take) {
                ASSERT_EQ(got.size(), r.take) << "[" << r.lo << ", " << r.hi << "]";
            }
        }
}

TEST(PrimeLibraries, RefusedLibrariesLeaveTheGeneratorAndCounterWorking)
{
    // A library that is missing, or is not the one asked for, is refused
    // with its name; the generator and the counter then still agree with
    // the table and with each other.
    const char* const refused[] = {"libquarvel-no-such-library.so.0", "libm.so.6"};
    for (const char* library : refused) {
        std::string why;
        EXPECT_FALSE(load_primesieve(library, why)) << library;
        EXPECT_NE(why.find(library), std::string::npos) << why;
        why.clear();
        EXPECT_FALSE(load_primecount(library, why)) << library;
        EXPECT_NE(why.find(library), std::string::npos) << why;
    }
    const std::vector<uint64_t> upto = primes_in(3, prm[prm_size - 1]);
    ASSERT_EQ(upto.size(), size_t(prm_size));
    for (uint32_t i = 0; i < prm_size; ++i)
        ASSERT_EQ(upto[i], prm[i]) << "index " << i;
    EXPECT_EQ(odd_primes_upto(prm[prm_size - 1]), uint64_t(prm_size));
    const std::vector<uint64_t> past = primes_in(3, 100000);
    for (uint64_t n : {uint64_t(prm_size) + 1, uint64_t(past.size())})
        EXPECT_EQ(nth_odd_prime(n, 1), past[n - 1]) << n;
    EXPECT_EQ(odd_primes_upto(100000), uint64_t(past.size()));
}

using Candidate = work_fixture;

TEST_F(Candidate, FormTableAgreesWithTheReferenceSigns)
{
    // The table's classes and the reference's own numbers of each form name
    // the same k: for every odd k below 3p, some number of the form is
    // divisible by p exactly when k lies in one of the table's classes.
    for (unsigned i = 0; i < form_count; ++i) {
        const form_row& row = form_table[i];
        ASSERT_EQ(unsigned(row.form), i);
        sieve_form named = sieve_form((i + 1) % form_count);  // another form, to be overwritten
        ASSERT_TRUE(form_by_option(row.option, named));
        EXPECT_EQ(named, row.form);
        ASSERT_GE(row.classes.count, 1u);
        ASSERT_LE(row.classes.count, 2u);
        EXPECT_EQ(form_numbers(row.form), row.classes.count);
        for (uint64_t p : {3u, 5u, 7u, 13u, 31u, 97u, 257u, 7927u}) {
            const std::vector<uint64_t> one{p};
            for (uint32_t n : {0u, 1u, 2u, 5u, 63u, 64u, 1000u, 4294967295u}) {
                uint64_t t = 1, h = (p + 1) / 2;  // 2^-n mod p, by repeated halving
                for (uint32_t e = 0; e < n % (p - 1); ++e)
                    t = t * h % p;
                for (uint32_t k = 1; k < 3 * p; k += 2) {
                    bool in_class = false;
                    for (uint32_t c = 0; c < row.classes.count; ++c)
                        in_class |= k % p == form_residue(row.classes.cls[c], t, p);
                    ASSERT_EQ(reference_hit(w, one, row.form, k, n), in_class)
                        << "form " << row.option << " p=" << p << " n=" << n << " k=" << k;
                }
            }
        }
    }
    sieve_form none = form_sg;
    EXPECT_FALSE(form_by_option("+2", none));
    EXPECT_EQ(none, form_sg);
    EXPECT_EQ(form_options_text(), "+1, -1, twin or sg");
}

TEST_F(Candidate, DividesAsFullNumberWould)
{
    // k*2^n+1 for small n, k is formed exactly and compared.
    for (uint32_t n = 0; n < 40; ++n)
        for (uint32_t k = 1; k < 60; k += 2)
            for (uint32_t i = 0; i < 30; ++i) {
                uint64_t v = (uint64_t(k) << n) + 1;
                ASSERT_EQ(divides_candidate(w, prm[i], k, n), v % prm[i] == 0)
                    << "p=" << prm[i] << " k=" << k << " n=" << n;
            }
}

TEST_F(Candidate, PartExamples)
{
    // n = 1, k = 1..9 by 3, 5, 7: 3, 7, 11, 15, 19 leave 11 and 19.
    sieve_params sp{1, 1, 1, 9, 7};
    EXPECT_EQ(reference_survivors(w, 1, sp), 2u);
    EXPECT_EQ(reference_survivors(w, 2, sp), 3u);
    sieve_params one{1, 8, 3, 3, 13};
    const uint32_t expect[] = {0, 0, 0, 0, 1, 1, 0, 1};
    for (uint32_t n = 1; n <= 8; ++n)
        EXPECT_EQ(reference_survivors(w, n, one), expect[n - 1]) << n;
}

struct range_case {
    uint32_t n, kmin, kmax, nprimes;
};

using Engine = work_fixture;

TEST_F(Engine, MatchesReference)
{
    const range_case cases[] = {
        {0, 1, 999, 1},
        {0, 1, 999, 1000},
        {1, 3, 3, 5},
        {7, 5, 5, 1000},
        {12, 1, 20001, 1000},
        {31, 7927, 7927 + 2 * 9000, 1000},
        {100, 99, 99 + 2 * 300000, 40},
        {4294967295u, 1, 4001, 1000},
        {2147483648u, 4294967293u, 4294967295u, 1000},
        {63, 1, 129, 17},
        {5, 4294967295u - 2 * 7000, 4294967295u, 1000},
    };
    for (const range_case& c : cases) {
        sieve_params sp{c.n, c.n, c.kmin, c.kmax, prm[c.nprimes - 1]};
        EXPECT_EQ(count_survivors(c.n, sp), reference_survivors(w, c.n, sp))
            << "n=" << c.n << " k " << c.kmin << ".." << c.kmax << " primes " << c.nprimes;
    }
}
