// Pattern groups: formed greedily from the primes in use, in increasing
// order, while the product stays under a bound that keeps every table small
// enough to sit in the first- or second-level cache.
#include "presieve.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "primes.h"

#include "dispatch.h"
#include "presieve_body.h"

namespace quarvel {

namespace {

constexpr uint32_t pre_max_product = tune::pre_product;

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

sieve_plan make_plan(uint32_t npre)
{
    sieve_plan pl;
    uint32_t start = 0;
    uint64_t prod = 1;
    uint32_t i = 0;
    for (; i < npre && prm[i] < pre_prime_limit; ++i) {
        if (prod * prm[i] > pre_max_product) {
            pl.groups.push_back(make_group(prm + start, i - start));
            start = i;
            prod = 1;
        }
        prod *= prm[i];
    }
    if (i > start)
        pl.groups.push_back(make_group(prm + start, i - start));
    return pl;
}

// The plain loop, as the type that the fill's one body takes.
struct plain_loops {
    template <int G>
    static void fill(uint64_t* w, uint32_t nw, const uint64_t* const* a, const uint32_t* s,
                     bool first)
    {
        fill_groups<G>(w, nw, a, s, first);
    }
};

void fill_baseline(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w, uint32_t nw)
{
    fill_body<plain_loops>(pl, count, rd, w, nw);
}

}  // namespace

uint32_t pattern_primes(uint64_t pmax)
{
    uint32_t n = 0;
    while (n < prm_size && prm[n] < pre_prime_limit && prm[n] <= pmax)
        ++n;
    return n;
}

const sieve_plan& plan_for(uint32_t npre)
{
    constexpr uint32_t most = 64;  // more than the table's primes below the limit
    static std::atomic<const sieve_plan*> plans[most + 1];
    static std::unique_ptr<sieve_plan> owned[most + 1];
    static std::mutex mx;
    if (npre > most)
        npre = most;
    const sieve_plan* p = plans[npre].load(std::memory_order_acquire);
    if (p)
        return *p;
    std::lock_guard<std::mutex> lk(mx);
    p = plans[npre].load(std::memory_order_relaxed);
    if (!p) {
        owned[npre].reset(new sieve_plan(make_plan(npre)));
        p = owned[npre].get();
        plans[npre].store(p, std::memory_order_release);
    }
    return *p;
}

void presieve_fill(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w, uint32_t nw)
{
    static const auto run = pick_kernel(fill_baseline, QUARVEL_AVX2_KERNEL(presieve_fill_avx2),
                                        QUARVEL_AVX512_KERNEL(presieve_fill_avx512));
    run(pl, count, rd, w, nw);
}

}  // namespace quarvel
