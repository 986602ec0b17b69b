// One share of a run's exponents, for a run cut into parts (--part I/N):
// share I of N of the C exponents nmin..nmax is nmin + floor((I-1)*C/N) to
// nmin + floor(I*C/N) - 1, so the shares follow one another without gap or
// overlap and differ in size by at most one.
#pragma once
#include <cstdint>

#include "quarvel/params.h"

namespace quarvel {

struct share {
    uint64_t first = 0;  // the first exponent of the share
    uint64_t count = 0;  // how many; may be 0
};

share part_share(uint32_t nmin, uint32_t nmax, uint32_t part, uint32_t parts);

// The run's parameters narrowed to the share; an empty share gets an empty
// range (nmax below nmin).
sieve_params part_params(const sieve_params& sp, uint32_t part, uint32_t parts);

}  // namespace quarvel
