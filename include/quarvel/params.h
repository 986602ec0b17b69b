// The parameters of a run, shared by the sieve and the console.
// The exponents are the 32-bit values the user typed, taken as unsigned
// from then on; k runs to 2^62 (the dialogue's answers are 32-bit, options
// may be wider), and kmin and kmax are already odd when the sieve sees them.
// The depth is pmax: every odd prime up to it sieves.
#pragma once
#include <cstdint>

#include "form.h"

namespace quarvel {

struct sieve_params {
    uint32_t nmin = 0;
    uint32_t nmax = 0;
    uint64_t kmin = 0;  // below 2^62
    uint64_t kmax = 0;
    uint64_t pmax = 0;  // the largest sieving prime
    sieve_form form = form_plus;
    uint64_t pmin = 0;  // primes up to it have sieved the candidates a scan starts from
};

}  // namespace quarvel
