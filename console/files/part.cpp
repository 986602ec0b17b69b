// The products (I-1)*C and I*C reach 2^64 / 2 at most (C <= 2^32, N < 2^32),
// so 64-bit arithmetic holds them.
#include "part.h"

namespace quarvel {

share part_share(uint32_t nmin, uint32_t nmax, uint32_t part, uint32_t parts)
{
    share s;
    uint64_t total = nmax < nmin ? 0 : uint64_t(nmax) - nmin + 1;
    uint64_t from = uint64_t(part - 1) * total / parts;
    uint64_t to = uint64_t(part) * total / parts;
    s.first = uint64_t(nmin) + from;
    s.count = to - from;
    return s;
}

sieve_params part_params(const sieve_params& sp, uint32_t part, uint32_t parts)
{
    share s = part_share(sp.nmin, sp.nmax, part, parts);
    sieve_params p = sp;
    if (s.count == 0) {
        p.nmin = s.first == 0 ? 1 : uint32_t(s.first);
        p.nmax = p.nmin - 1;
        return p;
    }
    p.nmin = uint32_t(s.first);
    p.nmax = uint32_t(s.first + s.count - 1);
    return p;
}

}  // namespace quarvel
