// The sieving primes: the first 1000 odd primes, 3 to 7927, in increasing
// order. A run sieves by the first nprimes of them.
#pragma once
#include <cstdint>

constexpr uint32_t prm_size = 1000;
extern const uint32_t prm[prm_size];
