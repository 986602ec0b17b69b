// The quotient survivors/candidates is rounded to extended precision first and
// the product with 100 is rounded again; best and worst depend on the exact
// value this gives (3 of 5 lies slightly above 60, 2 of 5 is exactly 40), so
// the build insists on a long double with a 64-bit significand.
#include "score.h"

#include <cfloat>

static_assert(LDBL_MANT_DIG == 64,
              "quarvel needs long double with a 64-bit significand (x87 extended "
              "precision, as on x86-64); this compiler or platform has another");

uint32_t candidate_count(const sieve_params& sp)
{
    // (kmax - kmin)/2 + 1 does not wrap even for kmax = 2^32-1, where the
    // form ((kmax+1)>>1) - (kmin>>1) would.
    return (sp.kmax - sp.kmin) / 2 + 1;
}

long double exponent_score(uint32_t survivors, const sieve_params& sp)
{
    long double q = (long double)survivors / (long double)candidate_count(sp);
    return q * (long double)100.0f;
}
