// The pre-sieve's fill, shared by its baseline version (presieve.cpp) and
// the vector ones (x86/): the walk over blocks and groups, with the loop over
// the words as a parameter, and the plain loop that also ends every vector
// one.
#pragma once
#include <cstdint>

#include "presieve.h"
#include "simd.h"

namespace quarvel {

// ORs (or, with first, writes) G patterns into w[0..nw) in one pass, so the
// segment words are loaded and stored once for G groups; a[g] is a group's
// table at the word of its read offset and s[g] the bit within it.
template <int G>
void fill_groups(uint64_t* w, uint32_t nw, const uint64_t* const* a, const uint32_t* s, bool first,
                 uint32_t j = 0)
{
    for (; j < nw; ++j) {
        uint64_t acc = first ? 0 : w[j];
        for (int g = 0; g < G; ++g)
            acc |= funnel(a[g] + j, s[g]);
        w[j] = acc;
    }
}

// The whole fill of a run of words, inlined into a function for any
// processor and into one for AVX2, so that the vector loops are reached
// without a call through the processor check per block. L::fill<G> is the
// loop of G groups.
template <class L>
QUARVEL_FORCE void fill_body(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w,
                             uint32_t nw)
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

}  // namespace quarvel
