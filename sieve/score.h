// The score of an exponent: the share of candidates that survive, in percent,
// computed in extended precision (64-bit significand).
#pragma once
#include <cstdint>

#include "params.h"

// Odd k from kmin to kmax; both odd and kmin <= kmax. At most 2^31.
uint32_t candidate_count(const sieve_params& sp);

long double exponent_score(uint32_t survivors, const sieve_params& sp);
