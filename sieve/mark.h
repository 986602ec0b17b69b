// Setting the bits of one prime's hits, shared by the stages that mark them
// one by one (medium and large), inlined into each stage's loops.
#pragma once
#include <cstdint>

#define QUARVEL_FORCE __attribute__((always_inline)) inline

QUARVEL_FORCE void set_bit(uint64_t* w, uint32_t i)
{
    w[i >> 6] |= uint64_t(1) << (i & 63);
}

QUARVEL_FORCE void set_bit_if(uint64_t* w, uint32_t i, bool c)
{
    w[i >> 6] |= uint64_t(c) << (i & 63);
}

// Marks i, i+q, ... four hits a round while all four lie below len, which
// keeps the loop branch off the critical path for the smaller primes; returns
// the first hit left, with at most three below len.
QUARVEL_FORCE uint32_t mark_rounds(uint64_t* w, uint32_t len, uint32_t q, uint32_t i)
{
    if (len > 3 * q) {
        uint32_t lim = len - 3 * q;
        for (; i < lim; i += 4 * q) {
            set_bit(w, i);
            set_bit(w, i + q);
            set_bit(w, i + 2 * q);
            set_bit(w, i + 3 * q);
        }
    }
    return i;
}
