// A prime of this stage is at least a segment long, so its next hit always
// lies in a later bucket, never in the one being swept: each bucket is read
// once per exponent and then emptied, keeping its capacity for the next. The
// tuned segment length is a power of two, so a bucket's number is a shift;
// tests shrink segments to other lengths, which take a division.
#include "large.h"

namespace {

template <bool pow2>
inline uint32_t seg_of(uint32_t at, uint32_t seg, uint32_t shift)
{
    return pow2 ? at >> shift : at / seg;
}

template <bool pow2>
void fill(large_stage& st, uint32_t shift)
{
    const uint32_t n = uint32_t(st.x.size());
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t at = st.x[j];
        if (at < st.len)
            st.bucket[seg_of<pow2>(at, st.seg, shift)].push_back({at, st.p[j]});
    }
}

template <bool pow2>
void sweep(large_stage& st, uint32_t s, uint64_t* w, uint32_t shift)
{
    std::vector<large_hit>& b = st.bucket[s];
    const uint32_t base = s * st.seg;
    for (const large_hit& h : b) {
        uint32_t d = h.at - base;
        w[d >> 6] |= uint64_t(1) << (d & 63);
        uint32_t next = h.at + h.p;
        if (next < st.len)
            st.bucket[seg_of<pow2>(next, st.seg, shift)].push_back({next, h.p});
    }
    b.clear();
}

bool is_pow2(uint32_t v) { return v && (v & (v - 1)) == 0; }

}  // namespace

void large_fill(large_stage& st)
{
    uint32_t nseg = (st.len + st.seg - 1) / st.seg;
    if (st.bucket.size() < nseg)
        st.bucket.resize(nseg);
    if (is_pow2(st.seg))
        fill<true>(st, uint32_t(__builtin_ctz(st.seg)));
    else
        fill<false>(st, 0);
}

void large_sweep(large_stage& st, uint32_t s, uint64_t* w)
{
    if (is_pow2(st.seg))
        sweep<true>(st, s, w, uint32_t(__builtin_ctz(st.seg)));
    else
        sweep<false>(st, s, w, 0);
}
