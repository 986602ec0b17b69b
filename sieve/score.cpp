// The score at a 64-bit significand through MPFR, so that no platform's
// long double (80-bit on x86-64, 128-bit on ARM) changes a single digit.
#include "score.h"

#include <mpfr.h>

namespace quarvel {

uint64_t candidate_count(const sieve_params& sp)
{
    // (kmax - kmin)/2 + 1, which for k below 2^32 is the count that
    // ((kmax+1)>>1) - (kmin>>1) gives in 32 bits, but without its wrap at
    // kmax = 2^32-1.
    return (sp.kmax - sp.kmin) / 2 + 1;
}

score_value exponent_score(uint64_t survivors, const sieve_params& sp)
{
    static_assert(sizeof(unsigned long) >= sizeof(uint64_t), "MPFR's ui calls take 64 bits");
    // On the stack: no allocation per score.
    MPFR_DECL_INIT(x, 64);
    mpfr_set_ui(x, survivors, MPFR_RNDN);  // exact: counts below 2^62 fit in 64 bits
    mpfr_div_ui(x, x, candidate_count(sp), MPFR_RNDN);
    mpfr_mul_ui(x, x, 100, MPFR_RNDN);
    score_value s;
    // Each rounding is taken from the 64-bit value itself; a float made from
    // the double could differ by a double rounding.
    s.value = mpfr_get_d(x, MPFR_RNDN);
    s.single = mpfr_get_flt(x, MPFR_RNDN);
    int c = mpfr_cmp_d(x, s.value);
    s.side = int8_t(c > 0 ? 1 : c < 0 ? -1 : 0);
    return s;
}

// A float is a double. Rounding to nearest keeps order, so when the nearest
// double differs from the stored value the 64-bit value lies on the same side
// of it; when they are equal, the side decides.
bool score_above(const score_value& s, float stored)
{
    double f = stored;
    return s.value != f ? s.value > f : s.side > 0;
}

bool score_below(const score_value& s, float stored)
{
    double f = stored;
    return s.value != f ? s.value < f : s.side < 0;
}

}  // namespace quarvel
