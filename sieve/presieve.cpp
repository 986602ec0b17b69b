// Pattern groups: formed greedily from the primes in use, in increasing
// order, while the product stays under a bound that keeps every table small
// enough to sit in the first- or second-level cache.
#include "presieve.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "primes.h"

#include "cpu.h"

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

// ORs (or, with first, writes) G patterns into w[0..nw) in one pass, so the
// segment words are loaded and stored once for G groups; a[g] is a group's
// table at the word of its read offset and s[g] the bit within it.
template <int G>
void fill_groups(uint64_t* w, uint32_t nw, const uint64_t* const* a, const uint32_t* s,
                 bool first, uint32_t j = 0)
{
    for (; j < nw; ++j) {
        uint64_t acc = first ? 0 : w[j];
        for (int g = 0; g < G; ++g)
            acc |= funnel(a[g] + j, s[g]);
        w[j] = acc;
    }
}

#ifdef QUARVEL_X86
// The same, four words to a register; vector shifts by 64 give 0, so the
// s = 0 case needs no care here.
template <int G>
AVX2_FN inline void fill_groups_avx2(uint64_t* w, uint32_t nw, const uint64_t* const* a,
                              const uint32_t* s, bool first)
{
    uint32_t j = 0;
    __m128i cr[G], cl[G];
    for (int g = 0; g < G; ++g) {
        cr[g] = _mm_cvtsi32_si128(int(s[g]));
        cl[g] = _mm_cvtsi32_si128(int(64 - s[g]));
    }
    for (; j + 4 <= nw; j += 4) {
        __m256i acc = first ? _mm256_setzero_si256()
                            : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
        for (int g = 0; g < G; ++g) {
            __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[g] + j));
            __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[g] + j + 1));
            acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_srl_epi64(lo, cr[g]),
                                                       _mm256_sll_epi64(hi, cl[g])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + j), acc);
    }
    fill_groups<G>(w, nw, a, s, first, j);
}
#endif

// The pattern loops of either kind, as a type, so that one body serves both.
struct plain_loops {
    template <int G>
    static void fill(uint64_t* w, uint32_t nw, const uint64_t* const* a, const uint32_t* s,
                     bool first)
    {
        fill_groups<G>(w, nw, a, s, first);
    }
};

#ifdef QUARVEL_X86
struct avx2_loops {
    template <int G>
    AVX2_FN static void fill(uint64_t* w, uint32_t nw, const uint64_t* const* a,
                             const uint32_t* s, bool first)
    {
        fill_groups_avx2<G>(w, nw, a, s, first);
    }
};
#endif

// The whole fill of a run of words, inlined into a function for any
// processor and into one for AVX2, so that the vector loops are reached
// without a call through the processor check per block.
template <class L>
__attribute__((always_inline)) inline void fill_body(const sieve_plan& pl, uint32_t count,
                                                     uint32_t* rd, uint64_t* w, uint32_t nw)
{
    const uint32_t ng = uint32_t(pl.groups.size()) * count;
    if (ng == 0) {
        for (uint32_t j = 0; j < nw; ++j)
            w[j] = 0;
        return;
    }
    constexpr uint32_t per_pass = 4;
    const uint64_t* a[per_pass];
    uint32_t s[per_pass];
    for (uint32_t b = 0; b < nw; b += pre_block_words) {
        uint32_t bw = nw - b < pre_block_words ? nw - b : pre_block_words;
        for (uint32_t g0 = 0; g0 < ng; g0 += per_pass) {
            uint32_t k = ng - g0 < per_pass ? ng - g0 : per_pass;
            for (uint32_t g = 0; g < k; ++g) {
                const pattern_group& gr = pl.groups[(g0 + g) / count];
                a[g] = gr.bits.data() + (rd[g0 + g] >> 6);
                s[g] = rd[g0 + g] & 63;
                uint32_t r = bw == pre_block_words
                                 ? rd[g0 + g] + gr.bstep
                                 : uint32_t((rd[g0 + g] + uint64_t(bw) * 64) % gr.m);
                rd[g0 + g] = r >= gr.m ? r - gr.m : r;
            }
            switch (k) {
            case 1: L::template fill<1>(w + b, bw, a, s, g0 == 0); break;
            case 2: L::template fill<2>(w + b, bw, a, s, g0 == 0); break;
            case 3: L::template fill<3>(w + b, bw, a, s, g0 == 0); break;
            default: L::template fill<4>(w + b, bw, a, s, g0 == 0); break;
            }
        }
    }
}

void fill_base(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w, uint32_t nw)
{
    fill_body<plain_loops>(pl, count, rd, w, nw);
}

#ifdef QUARVEL_X86
AVX2_FN void fill_avx2(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w,
                       uint32_t nw)
{
    fill_body<avx2_loops>(pl, count, rd, w, nw);
}
#endif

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
#ifdef QUARVEL_X86
    if (cpu_avx2()) {
        fill_avx2(pl, count, rd, w, nw);
        return;
    }
#endif
    fill_base(pl, count, rd, w, nw);
}
