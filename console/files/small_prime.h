// Primality of a number below 2^64, for the few candidates that equal a
// sieving prime.
#pragma once
#include <cstdint>

bool is_prime_u64(uint64_t n);
