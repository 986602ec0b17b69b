// The score of an exponent: the share of candidates that survive, in percent,
// at a 64-bit significand, and the roundings of it that the report uses.
#pragma once
#include <cstdint>

#include "params.h"

namespace quarvel {

// Odd k from kmin to kmax; both odd and kmin <= kmax. At most 2^61.
uint64_t candidate_count(const sieve_params& sp);

// The quotient survivors/candidates is rounded to a 64-bit significand first
// and the product with 100 is rounded again, both to nearest with ties to
// even. Best and worst depend on the exact value this gives (3 of 5 lies
// slightly above 60, 2 of 5 is exactly 40), so it is kept as what the report
// needs of it: the nearest double, the nearest float, and on which side of
// that double the 64-bit value lies. This is the same on every platform,
// whatever its long double.
struct score_value {
    double value = 0;  // printed as the score
    float single = 0;  // stored as best or worst
    int8_t side = 0;   // -1, 0, +1: the 64-bit value below, on or above value
};

score_value exponent_score(uint64_t survivors, const sieve_params& sp);

// The 64-bit value against a stored float, exactly.
bool score_above(const score_value& s, float stored);
bool score_below(const score_value& s, float stored);

}  // namespace quarvel
