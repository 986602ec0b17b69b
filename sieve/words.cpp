// The baseline versions of the region loops, and the choice of version.
#include "words.h"

#include "dispatch.h"
#include "words_body.h"

namespace quarvel {

namespace {

void step_baseline(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
{
    step_body(x, m, kq, n);
}

// With len 70, two words are counted and the upper 58 bits of the second are set first, so 128
// minus the set bits leaves only real survivors.
uint32_t count_baseline(uint64_t* w, uint32_t len)
{
    return count_words(w, len);
}

struct plain_words {
    static uint64_t bits(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
    {
        // Starts at entry 0 with no bit set, so the scalar loop takes all n entries.
        return bits_base(x, m, kq, n, 0, 0);
    }
};

// r.len must be 1 to 64, as the live mask shifts by 64 - r.len.
void words_baseline(const word_region& r)
{
    words_body<plain_words>(r);
}

}  // namespace

void step_classes(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n)
{
    // Being static, the choice is made on the first call and kept.
    static const auto run = pick_kernel(step_baseline, QUARVEL_AVX2_KERNEL(step_classes_avx2));
    run(x, m, kq, n);
}

uint32_t count_clear(uint64_t* w, uint32_t len)
{
    static const auto run = pick_kernel(count_baseline, QUARVEL_AVX2_KERNEL(count_clear_avx2));
    return run(w, len);
}

void sieve_words(const word_region& r)
{
    static const auto run = pick_kernel(words_baseline, QUARVEL_AVX2_KERNEL(sieve_words_avx2));
    run(r);
}

}  // namespace quarvel
