// The pass depths from the cost model of plan_deep: a sparse prime costs a
// start per block and a step per exponent, a pass repeats about a
// nanosecond per candidate and exponent, and the primes up to x number
// about x / (ln x - 1).
#include "passes.h"

#include <algorithm>
#include <cmath>

#include "depth.h"
#include "scan.h"
#include "score.h"
#include "tuning.h"

namespace quarvel {

namespace {

double primes_to(double x)
{
    return x < 16 ? 0 : x / (std::log(x) - 1);
}

}  // namespace

std::vector<uint64_t> pass_depths(const sieve_params& sp, uint64_t from)
{
    std::vector<uint64_t> out;
    const uint64_t table_top = prm[prm_size - 1];
    if (sp.nmax < sp.nmin || sp.kmax < sp.kmin || sp.pmax <= std::max(from, table_top)) {
        out.push_back(sp.pmax);
        return out;
    }
    // One thread: the depths must not depend on how many there are.
    const scan_plan pl = plan_scan(sp, 1);
    const double cands = double(pl.cut.nexp) * double(pl.cut.ncand);
    const double per_prime = double(pl.cut.count()) * tune::start_ns +
                             double(pl.cut.nexp) * double(pl.cut.nchunks) * tune::step_ns;
    const double repeat = cands * tune::pass_repeat_ns;
    const double target =
        std::min(std::max(repeat / tune::pass_overhead, tune::pass_min_ns), tune::pass_max_ns);
    const double want = target / per_prime;  // primes a pass takes
    double lo = double(std::max(from, table_top));
    const double top = double(sp.pmax);
    for (;;) {
        // The last pass takes whatever is left up to half a pass more.
        if (primes_to(top) - primes_to(lo) < 1.5 * want)
            break;
        double a = lo, b = top;
        for (int i = 0; i < 100 && b - a > 1; ++i) {
            double m = (a + b) / 2;
            (primes_to(m) - primes_to(lo) < want ? a : b) = m;
        }
        // Round numbers, so that the last bits of a logarithm, which may
        // differ between C libraries, rarely move a depth.
        uint64_t d = uint64_t(b) >> 16 << 16;
        if (d <= uint64_t(lo) || d >= sp.pmax)
            break;
        out.push_back(d);
        lo = double(d);
    }
    out.push_back(sp.pmax);
    return out;
}

}  // namespace quarvel
