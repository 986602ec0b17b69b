// Miller-Rabin with the first twelve primes as bases: exact below 2^64.
#include "small_prime.h"

#include <initializer_list>

// Divides by the bases first, then writes n - 1 as d * 2^r with d odd, and calls n composite as
// soon as one base fails.
bool is_prime_u64(uint64_t n)
{
    using u128 = unsigned __int128;
    if (n < 2)
        return false;
    for (uint64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
        if (n % p == 0)
            return n == p;
    // For n = 41, 40 gives d = 5 and r = 3.
    uint64_t d = n - 1;
    int r = 0;
    for (; d % 2 == 0; d /= 2)
        ++r;
    auto power = [&](uint64_t b, uint64_t e) {
        uint64_t x = 1;
        for (b %= n; e; e >>= 1, b = uint64_t(u128(b) * b % n))
            if (e & 1)
                x = uint64_t(u128(x) * b % n);
        return x;
    };
    for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        uint64_t x = power(a, d);
        if (x == 1 || x == n - 1)
            continue;
        bool composite = true;
        for (int i = 1; i < r && composite; ++i) {
            // The product is taken in 128 bits, since the square of a number near 2^64 overflows
            // 64.
            x = uint64_t(u128(x) * x % n);
            composite = x != n - 1;
        }
        if (composite)
            return false;
    }
    return true;
}
