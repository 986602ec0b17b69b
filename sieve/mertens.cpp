// Multiplied out, each factor (p - c)/p is one correctly rounded IEEE
// division of two exact doubles and each step one rounded product, taken in
// increasing p within fixed pieces of 2^26 numbers, and the pieces' products
// multiplied in increasing order (whichever thread made them): the same operations in the same
// order give the same double on every IEEE platform (this file is built without contraction into
// fused multiply-adds). Each step errs by at most half an ulp, so the product of the 203 million
// odd primes below 2^32 is off by at most about 2e-8 of itself, and in practice (the errors cancel
// at random) about 1e-12.
//
// Past the bound b, Mertens' theorem gives prod over b < p <= P of (1 - 1/p)
// as ln b / ln P, with a relative error of the order of b^(-1/2) ln b under
// the Riemann hypothesis and far below 10^-3 unconditionally at b = 2^32
// (Rosser and Schoenfeld); for c = 2 the quotient is squared, since
// (1 - 2/p) = (1 - 1/p)^2 (1 - 1/(p-1)^2) and the last factors over p > b
// differ from 1 by less than 1/b.
#include "mertens.h"

#include <algorithm>
#include <atomic>
#include <mpfr.h>
#include <vector>

#include "on_threads.h"
#include "primelib.h"
#include "primes.h"

namespace quarvel {

namespace {

constexpr uint64_t piece = uint64_t(1) << 26;

double piece_product(uint64_t lo, uint64_t hi, double c)
{
    double product = 1.0;
    primesieve_iterator it;
    primesieve_init(&it);
    primesieve_jump_to(&it, lo, hi);
    for (uint64_t p = next_prime(it); p <= hi; p = next_prime(it))
        product *= (double(p) - c) / double(p);
    primesieve_free_iterator(&it);
    return product;
}

}  // namespace

double odd_prime_product(uint64_t pmax, unsigned classes, unsigned threads, uint64_t bound)
{
    if (bound < 3)
        bound = 3;
    const uint64_t last = pmax < bound ? pmax : bound;
    const double c = classes;
    size_generator();
    double product = 1.0;
    if (last >= 3) {
        const uint64_t npieces = last / piece + 1;
        std::vector<double> parts(npieces, 1.0);
        std::atomic<uint64_t> next{0};
        auto work = [&] {
            for (uint64_t i; (i = next.fetch_add(1)) < npieces;)
                parts[i] = piece_product(std::max<uint64_t>(3, i * piece),
                                         std::min(last, (i + 1) * piece - 1), c);
        };
        on_threads(unsigned(std::min<uint64_t>(std::max(1u, threads), npieces)),
                   [&](unsigned) { work(); });
        for (double part : parts)
            product *= part;
    }
    if (pmax <= bound)
        return product;
    MPFR_DECL_INIT(tail, 64);
    MPFR_DECL_INIT(lnp, 64);
    // Exact: unsigned long holds 64 bits on the platforms built for.
    mpfr_set_ui(tail, (unsigned long)bound, MPFR_RNDN);
    mpfr_log(tail, tail, MPFR_RNDN);
    mpfr_set_ui(lnp, (unsigned long)pmax, MPFR_RNDN);
    mpfr_log(lnp, lnp, MPFR_RNDN);
    mpfr_div(tail, tail, lnp, MPFR_RNDN);
    if (classes == 2)
        mpfr_sqr(tail, tail, MPFR_RNDN);
    mpfr_mul_d(tail, tail, product, MPFR_RNDN);
    return mpfr_get_d(tail, MPFR_RNDN);
}

}  // namespace quarvel
