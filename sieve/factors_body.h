// What the factor search's portable loop and its vector kernels share: the
// removed set R of a batch with the slot of each bit, and how a class that
// lands on a bit of R is noted (factors.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace quarvel {

// R, and for each of its bits the smallest prime noted so far (times two,
// plus the form class), which every thread lowers as it finds one.
struct batch_view {
    const uint64_t* removed;
    const uint64_t* open;  // the bits of R whose prime is still looked for
    const uint32_t* rank;  // bits of R before each word
    std::atomic<uint64_t>* best;
    uint64_t stride;
    uint32_t nexp;
    uint32_t ncand;
    uint32_t count;  // form classes per prime
};

// The dense primes' finds on one row: index i of the row, and the prime
// times two plus the form class, in two lists (n of their entries used).
struct dense_finds {
    std::vector<uint32_t> at, noted;
    uint32_t n = 0;
};

// Room for more finds in f: at least extra past the n used.
inline void finds_room(dense_finds& f, uint32_t extra)
{
    if (f.at.size() < size_t(f.n) + extra) {
        f.at.resize(2 * (size_t(f.n) + extra));
        f.noted.resize(f.at.size());
    }
}

// Entries j of nent (moduli m, classes x; classes alternate by j where odd
// is 1) walked over one row of R: every index x, x+m, ... below ncand whose
// bit is set is appended to f. The row is read only, so that the order of
// the walk does not matter: a bit may get finds of several primes, and the
// smallest is the one settled.
inline void dense_walk_plain(const uint32_t* x, const uint32_t* m, uint32_t nent, uint32_t odd,
                             const uint64_t* row, uint32_t ncand, dense_finds& f)
{
    for (uint32_t j = 0; j < nent; ++j) {
        const uint32_t step = m[j], noted = step << 1 | (j & odd);
        // Every hit is written and only the set ones are kept: no branch
        // on a bit, which is set as a rule one time in a dozen or so.
        finds_room(f, ncand / step + 1);
        uint32_t* at = f.at.data();
        uint32_t* nt = f.noted.data();
        uint32_t n = f.n;
        for (uint32_t i = x[j]; i < ncand; i += step) {
            at[n] = i;
            nt[n] = noted;
            n += uint32_t(row[i / 64] >> (i % 64)) & 1;
        }
        f.n = n;
    }
}

// The set bits of x, without the processor's instruction (which the
// portable build may not use) and without a call.
inline uint32_t count_bits(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return uint32_t((x * 0x0101010101010101ull) >> 56);
}

inline void note(const batch_view& v, uint32_t e, uint32_t i, uint64_t p, uint8_t which)
{
    const uint64_t w = e * v.stride + i / 64;
    if (!((v.open[w] >> (i % 64)) & 1))
        return;
    const uint64_t bits = v.removed[w];
    const uint32_t at =
        v.rank[w] + count_bits(bits & ((uint64_t(1) << (i % 64)) - 1));
    const uint64_t mine = p << 1 | which;
    uint64_t held = v.best[at].load(std::memory_order_relaxed);
    while (mine < held && !v.best[at].compare_exchange_weak(held, mine, std::memory_order_relaxed))
        ;
}

// Every index i, i+p, ... below ncand of exponent e that is in R.
inline void note_run(const batch_view& v, uint32_t e, uint64_t i, uint64_t p, uint8_t which)
{
    for (; i < v.ncand; i += p)
        note(v, e, uint32_t(i), p, which);
}

// Primes far longer than the range go through windows of w exponents, as
// in the sparse stage: in k residues r (the class of k itself), a k of the
// range reached within the window is r = k * 2^j exactly while
// kmax * 2^(w-1) < p, so one test covers w exponents, and one Montgomery
// reduction by 2^w takes r to the next window. The window for primes from p
// on, or 0 where windows do not pay.
inline uint32_t factor_window(uint64_t p, uint64_t kmax)
{
    if (kmax >= p)
        return 0;
    uint32_t w = 0;
    while (w < 16 && (kmax << (w + 4)) < p)
        ++w;
    return w >= 3 ? w : 0;
}

}  // namespace quarvel
