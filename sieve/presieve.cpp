// Pattern groups: formed greedily from the primes in use, in increasing
// order, while the product stays under a bound that keeps every table small
// enough to sit in the first- or second-level cache.
#include "presieve.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "primes.h"

namespace {

// Tuned by measurement (bench/): a group's product stays at most this.
constexpr uint32_t pre_max_product = 1u << 17;

pattern_group make_group(const uint32_t* p, uint32_t np)
{
    pattern_group g;
    for (uint32_t i = 0; i < np; ++i) {
        g.m *= p[i];
        g.phi *= p[i] - 1;
    }
    g.bstep = pre_block_bits % g.m;
    // A block read starts below m and reads pre_block_words+1 words.
    uint32_t nw = (g.m - 1) / 64 + pre_block_words + 2;
    g.bits.assign(nw, 0);
    for (uint32_t i = 0; i < np; ++i)
        for (uint64_t b = 0; b < uint64_t(nw) * 64; b += p[i])
            g.bits[b >> 6] |= uint64_t(1) << (b & 63);
    return g;
}

sieve_plan make_plan(uint32_t nprimes)
{
    sieve_plan pl;
    pl.nprimes = nprimes;
    uint32_t start = 0;
    uint64_t prod = 1;
    uint32_t i = 0;
    for (; i < nprimes && prm[i] < pre_prime_limit; ++i) {
        if (prod * prm[i] > pre_max_product) {
            pl.groups.push_back(make_group(prm + start, i - start));
            start = i;
            prod = 1;
        }
        prod *= prm[i];
    }
    if (i > start)
        pl.groups.push_back(make_group(prm + start, i - start));
    pl.covered = i;
    return pl;
}

// Reads nw words of a pattern from bit offset r: each output word is the
// funnel of two neighbouring table words.
inline void read_pattern(const uint64_t* t, uint32_t r, uint64_t* w, uint32_t nw, bool first)
{
    const uint64_t* a = t + (r >> 6);
    uint32_t s = r & 63;
    // (b << 1) << (63 - s) is b << (64 - s), and 0 for s = 0, without an
    // out-of-range shift.
    if (first)
        for (uint32_t j = 0; j < nw; ++j)
            w[j] = (a[j] >> s) | ((a[j + 1] << 1) << (63 - s));
    else
        for (uint32_t j = 0; j < nw; ++j)
            w[j] |= (a[j] >> s) | ((a[j + 1] << 1) << (63 - s));
}

}  // namespace

const sieve_plan& plan_for(uint32_t nprimes)
{
    static std::atomic<const sieve_plan*> plans[prm_size + 1];
    static std::unique_ptr<sieve_plan> owned[prm_size + 1];
    static std::mutex mx;
    if (nprimes > prm_size)
        nprimes = prm_size;
    const sieve_plan* p = plans[nprimes].load(std::memory_order_acquire);
    if (p)
        return *p;
    std::lock_guard<std::mutex> lk(mx);
    p = plans[nprimes].load(std::memory_order_relaxed);
    if (!p) {
        owned[nprimes].reset(new sieve_plan(make_plan(nprimes)));
        p = owned[nprimes].get();
        plans[nprimes].store(p, std::memory_order_release);
    }
    return *p;
}

uint64_t presieve_word(const sieve_plan& pl, const uint32_t* rd)
{
    uint64_t w = 0;
    for (size_t g = 0; g < pl.groups.size(); ++g) {
        const uint64_t* a = pl.groups[g].bits.data() + (rd[g] >> 6);
        uint32_t s = rd[g] & 63;
        w |= (a[0] >> s) | ((a[1] << 1) << (63 - s));
    }
    return w;
}

void presieve_fill(const sieve_plan& pl, uint32_t* rd, uint64_t* w, uint32_t nw)
{
    const size_t ng = pl.groups.size();
    if (ng == 0) {
        for (uint32_t j = 0; j < nw; ++j)
            w[j] = 0;
        return;
    }
    for (uint32_t b = 0; b < nw; b += pre_block_words) {
        uint32_t bw = nw - b < pre_block_words ? nw - b : pre_block_words;
        for (size_t g = 0; g < ng; ++g) {
            const pattern_group& gr = pl.groups[g];
            read_pattern(gr.bits.data(), rd[g], w + b, bw, g == 0);
            uint32_t r = bw == pre_block_words ? rd[g] + gr.bstep
                                                : uint32_t((rd[g] + uint64_t(bw) * 64) % gr.m);
            rd[g] = r >= gr.m ? r - gr.m : r;
        }
    }
}
