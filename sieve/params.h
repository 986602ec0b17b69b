// The five answers of a run, shared by the sieve and the console.
// Every field is the 32-bit value the user typed, taken as unsigned from then
// on; kmin and kmax are already odd when the sieve sees them.
#pragma once
#include <cstdint>

struct sieve_params {
    uint32_t nmin = 0;
    uint32_t nmax = 0;
    uint32_t kmin = 0;
    uint32_t kmax = 0;
    uint32_t nprimes = 0;
};
