// The expected primes of a scan: the mean of the weights in closed form
// against the direct sum over every k, the product of the depth against the
// primes multiplied out, and E(n) summed over exponents against the primes
// (and pairs) that GMP finds among the numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <gmp.h>
#include <vector>

#include "candidate.h"
#include "heuristic.h"
#include "mertens.h"
#include "primes.h"
#include "scan.h"

using namespace quarvel;

namespace {

sieve_params range(uint32_t nmin, uint32_t nmax, uint32_t kmin, uint32_t kmax, sieve_form form)
{
    sieve_params sp;
    sp.nmin = nmin;
    sp.nmax = nmax;
    sp.kmin = kmin;
    sp.kmax = kmax;
    sp.pmax = prm[prm_size - 1];
    sp.form = form;
    return sp;
}

// The mean over the odd k of the weight, term by term in long double.
long double direct_mean(const sieve_params& sp, uint32_t n)
{
    const long double ln2 = 0.693147180559945309417232121458176568L;
    long double sum = 0;
    uint64_t count = 0;
    for (uint64_t k = sp.kmin; k <= sp.kmax; k += 2, ++count) {
        long double u = std::log((long double)k) + n * ln2;
        if (u == 0)
            continue;
        if (sp.form == form_twin)
            sum += 1 / (u * u);
        else if (sp.form == form_sg)
            sum += 1 / (u * (u + ln2));
        else
            sum += 1 / u;
    }
    return sum / count;
}

// The primes among the form's numbers of exponent n, k odd in range, above
// pmax (each of them a survivor): pairs for twin and sg.
uint64_t primes_found(const sieve_params& sp, uint32_t n)
{
    mpz_t a, b;
    mpz_inits(a, b, nullptr);
    uint64_t found = 0;
    for (uint64_t k = sp.kmin; k <= sp.kmax; k += 2) {
        mpz_set_ui(a, (unsigned long)k);
        mpz_mul_2exp(a, a, n);
        mpz_set(b, a);
        if (sp.form == form_plus) {
            mpz_add_ui(a, a, 1);
        } else {
            mpz_sub_ui(a, a, 1);
            if (sp.form == form_twin)
                mpz_add_ui(b, b, 1);
            else {
                mpz_mul_2exp(b, b, 1);
                mpz_sub_ui(b, b, 1);
            }
        }
        if (mpz_cmp_ui(a, (unsigned long)sp.pmax) <= 0 || !mpz_probab_prime_p(a, 20))
            continue;
        if (sp.form == form_plus || sp.form == form_minus || mpz_probab_prime_p(b, 20))
            ++found;
    }
    mpz_clears(a, b, nullptr);
    return found;
}

const sieve_form forms[] = {form_plus, form_minus, form_twin, form_sg};

}  // namespace

TEST(Expectation, MeanMatchesDirectSum)
{
    struct span {
        uint32_t kmin, kmax;
    };
    // Only direct terms, terms and the closed form, the closed form alone
    // (narrow and wide), and the widest k.
    const span spans[] = {{1, 999},          {1, 200001},       {1001, 3001},
                          {999999, 1000999}, {123457, 4000001}, {4294000001u, 4294967295u}};
    const uint32_t exps[] = {0, 1, 20, 1000, 300000, 4294967295u};
    for (sieve_form form : forms)
        for (const span& s : spans)
            for (uint32_t n : exps) {
                if (s.kmax - s.kmin > 400000 && n != 20)
                    continue;  // the long direct sums once are enough
                sieve_params sp = range(n, n, s.kmin, s.kmax, form);
                expectation x;
                start_expectation(x, sp);
                long double want = direct_mean(sp, n);
                double got = mean_weight(x, n);
                EXPECT_NEAR(double((got - want) / want), 0.0, 1e-9)
                    << "form " << int(form) << " k " << s.kmin << ".." << s.kmax << " n " << n;
            }
}

TEST(Expectation, ProductOfTheDepth)
{
    // Multiplied out, against long double products of the primes; past the
    // bound, the tail against the primes themselves (both ways agree within
    // Mertens' error at this small bound).
    for (unsigned c : {1u, 2u}) {
        for (uint64_t pmax : {3ull, 7927ull, 1000000ull}) {
            long double want = 1;
            for (uint64_t p : primes_upto(pmax))
                want *= 1 - (long double)c / p;
            EXPECT_NEAR(odd_prime_product(pmax, c) / double(want), 1.0, 1e-12) << c << " " << pmax;
        }
        double exact = odd_prime_product(100000000, c);
        double tail = odd_prime_product(100000000, c, 1, 1000000);
        // The same bytes on any number of threads.
        EXPECT_EQ(odd_prime_product(300000000, c, 1), odd_prime_product(300000000, c, 5));
        EXPECT_NEAR(tail / exact, 1.0, 2e-3) << c;
        EXPECT_NE(tail, exact);
    }
}

TEST(Expectation, AgreesWithPrimesFound)
{
    // The numbers lie far above pmax^2 (about 6.3e7); the tolerance is some
    // three standard deviations of the count (a Poisson count's square root).
    struct trial {
        sieve_form form;
        uint32_t nmin, nmax, kmax;
        double tolerance;
    };
    const trial trials[] = {{form_plus, 40, 47, 20001, 0.06},
                            {form_minus, 40, 47, 20001, 0.06},
                            {form_twin, 30, 37, 40001, 0.15},
                            {form_sg, 30, 37, 40001, 0.15}};
    for (const trial& t : trials) {
        sieve_params sp = range(t.nmin, t.nmax, 1, t.kmax, t.form);
        expectation x;
        start_expectation(x, sp);
        x.product = odd_prime_product(sp.pmax, t.form == form_twin || t.form == form_sg ? 2 : 1);
        double expected = 0;
        uint64_t found = 0;
        for (uint32_t n = t.nmin; n <= t.nmax; ++n) {
            expected += expected_count(x, n, scan_one(n, sp, 2));
            found += primes_found(sp, n);
        }
        EXPECT_GT(found, 200u);
        EXPECT_NEAR(double(found) / expected, 1.0, t.tolerance)
            << "form " << int(t.form) << ": " << found << " found, " << expected << " expected";
    }
}
