// The marking loops run four hits per round while all four fit, which keeps
// the loop branch off the critical path for the smaller primes; a prime with
// no hit in the segment costs one comparison.
#include "medium.h"

namespace {

inline void set_bit(uint64_t* w, uint32_t i)
{
    w[i >> 6] |= uint64_t(1) << (i & 63);
}

inline void set_bit_if(uint64_t* w, uint32_t i, bool c)
{
    w[i >> 6] |= uint64_t(c) << (i & 63);
}

inline uint32_t mark_one(uint64_t* w, uint32_t len, uint32_t q, uint32_t i)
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
    if (i >= len)
        return i;
    // At most three hits are left (i + 3q >= len). Writing them without
    // branches avoids a mispredicted loop exit per prime and segment; a
    // missing hit ORs a zero, at worst into the padding after the segment.
    bool c1 = i + q < len, c2 = i + 2 * q < len;
    set_bit(w, i);
    set_bit_if(w, i + q, c1);
    set_bit_if(w, i + 2 * q, c2);
    return i + q * (1 + c1 + c2);
}

}  // namespace

void mark_primes(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j)
        off[j] = mark_one(w, len, p[j], off[j]) - len;
}

void mark_last(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np)
{
    for (uint32_t j = 0; j < np; ++j)
        mark_one(w, len, p[j], x[j]);
}
