// The predicted share multiplies (1 - c/p) for every odd prime up to a bound,
// with primes from primesieve, and takes the rest from Mertens' theorem:
// prod over a < p <= b of (1 - 1/p) is about ln a / ln b, with a relative
// error of order 1/ln a, far below what a picture shows. For c = 2 the
// estimate is that quotient squared, a first-order approximation
// (prod (1 - 2/p) differs from prod (1 - 1/p)^2 by a factor that tends to 1
// as a grows). A double is exact enough for a picture.
#include "expect.h"

#include <cmath>

#include "primelib.h"
#include "primes.h"

namespace quarvel {

unsigned classes_per_prime(sieve_form form)
{
    return form_numbers(form);
}

double expected_share(uint64_t pmax, sieve_form form, uint64_t bound)
{
    const double c = classes_per_prime(form);
    if (bound < 3)
        bound = 3;
    const uint64_t last = pmax < bound ? pmax : bound;
    double share = 1.0;
    if (last >= 3) {
        size_generator();
        primesieve_iterator it;
        primesieve_init(&it);
        primesieve_jump_to(&it, 3, last);
        for (uint64_t p = next_prime(it); p <= last; p = next_prime(it))
            share *= 1.0 - c / double(p);
        primesieve_free_iterator(&it);
    }
    if (pmax > bound) {
        double tail = std::log(double(bound)) / std::log(double(pmax));
        share *= c == 2 ? tail * tail : tail;
    }
    return 100.0 * share;
}

}  // namespace quarvel
