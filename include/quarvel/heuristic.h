// The primes (for the pair forms, the pairs) that a scan's survivors are
// expected to hold: a survivor is taken to be prime with the chance of a
// random odd number of its size, raised by the share that sieving leaves.
//   +1, -1:   E(n) = S(n) * 2 / prod(1 - 1/p) * mean 1/ln(k 2^n)
//   twin:     E(n) = S(n) * 4 C2 / prod(1 - 2/p) * mean 1/ln(k 2^n)^2
//   sg:       E(n) = S(n) * 4 C2 / prod(1 - 2/p) * mean 1/(ln(k 2^n) ln(k 2^(n+1)))
// the product over the odd primes up to pmax, the means over the odd k of
// the range. It holds where the numbers lie above pmax^2.
#pragma once
#include <cstdint>
#include <vector>

#include "params.h"

namespace quarvel {

// What a run's expectations share: the range, the product of its depth, and
// the logarithms of the k that the mean sums one by one.
struct expectation {
    sieve_params sp;
    uint64_t ncand = 0;
    double product = 1.0;        // prod (1 - c/p) over the odd p <= pmax
    std::vector<double> direct;  // ln k of the k summed term by term
    bool tail = false;           // odd k from tail_kmin to tail_kmax, summed in closed form
    uint64_t tail_kmin = 0, tail_kmax = 0;
};

// The twin prime constant, prod over odd p of (1 - 1/(p-1)^2).
extern const char twin_constant[];

// Everything but the product (which takes long at depth: odd_prime_product),
// left at 1 here.
void start_expectation(expectation& x, const sieve_params& sp);

// The mean over the odd k of the range of 1/ln(k 2^n) (+1, -1), of its
// square (twin), or of 1/(ln(k 2^n) ln(k 2^(n+1))) (sg), to a relative error
// far below 10^-9. A k whose logarithm is 0 (k = 1 at n = 0) adds nothing.
double mean_weight(const expectation& x, uint32_t n);

// E(n) for an exponent with the given survivors.
double expected_count(const expectation& x, uint32_t n, uint64_t survivors);

// The chance of at least one find among an expected count, in percent:
// 100 (1 - e^-expected).
double chance_of_one(double expected);

}  // namespace quarvel
