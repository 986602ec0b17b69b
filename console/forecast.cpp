// Sieving from P to P(1 + e) removes about c S e / ln P candidates and sieves
// about P e / ln P primes, at t seconds each: one removal costs t P / (c S).
// Further out the survivors shrink as (ln P / ln x)^c, so at depth x it costs
// t x (ln x / ln P)^c / (c S), which grows with x; P* is where it equals the
// test's time. t is the run's own: processor seconds (all threads together)
// per prime over the last tenth of the primes, from the slices of sparse
// primes there, per exponent and candidate and scaled to the run's.
#include "forecast.h"

#include <cmath>
#include <cstdio>

#include "quarvel/expect.h"

namespace quarvel {

void start_meter(depth_meter& m, const sieve_params& sp)
{
    m.pmax = double(sp.pmax);
    // The last tenth of the primes by count starts near 0.9 P: their density
    // barely changes over the range.
    m.tail_from = 0.9 * m.pmax;
    m.classes = classes_per_prime(sp.form);
    m.share = expected_share(sp.pmax, sp.form) / 100;
    m.start = std::chrono::steady_clock::now();
}

// The primes in lo..hi, about: their density is 1/ln x.
static double primes_in(double lo, double hi)
{
    return hi > lo ? (hi - lo) / std::log(0.5 * (lo + hi)) : 0;
}

void meter_slice(depth_meter& m, const slice_work& w)
{
    const double lo = double(w.lo), hi = double(w.hi) + 1;
    const double cells = double(w.nexp) * double(w.ncand);
    // A prime p removes c/p of the candidates left at it, about
    // S (ln P / ln p)^c of them; over the slice, sum 1/p = ln(ln hi / ln lo).
    const double c = m.classes;
    const double left = cells * m.share * std::pow(std::log(m.pmax) / std::log(0.5 * (lo + hi)), c);
    const double removed = c * left * std::log(std::log(hi) / std::log(std::max(lo, 3.0)));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lk(m.mx);
    if (hi > m.tail_from) {
        const double all = primes_in(lo, hi), tail = primes_in(std::max(lo, m.tail_from), hi);
        if (all > 0) {
            m.tail_seconds += w.cpu_seconds * tail / all;
            m.tail_work += tail * cells;
        }
    }
    m.recent.emplace_back(now, removed);
    while (!m.recent.empty() && now - m.recent.front().first > std::chrono::seconds(60))
        m.recent.pop_front();
}

double removal_rate(depth_meter& m)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lk(m.mx);
    while (!m.recent.empty() && now - m.recent.front().first > std::chrono::seconds(60))
        m.recent.pop_front();
    if (m.recent.empty())
        return -1;
    double removed = 0;
    for (const auto& r : m.recent)
        removed += r.second;
    double span = std::min(60.0, std::chrono::duration<double>(now - m.start).count());
    return span > 0 ? removed / span : -1;
}

double seconds_per_prime(depth_meter& m, double exponents_times_candidates)
{
    std::lock_guard<std::mutex> lk(m.mx);
    return m.tail_work > 0 ? m.tail_seconds / m.tail_work * exponents_times_candidates : 0;
}

depth_forecast forecast_depth(double pmax, double survivors, double prime_seconds, unsigned classes,
                              double test_seconds)
{
    depth_forecast f;
    const double c = classes, lnp = std::log(pmax);
    f.removal_seconds = prime_seconds * pmax / (c * survivors);
    // The cost at x, in logarithms: ln t + y + c ln(y / ln P) - ln(c S),
    // y = ln x, increasing in y; solved by bisection.
    auto excess = [&](double y) {
        return std::log(f.removal_seconds) + (y - lnp) + c * std::log(y / lnp) -
               std::log(test_seconds);
    };
    double lo = 1.0, hi = 200.0;  // x from e to e^200
    if (excess(lo) >= 0) {
        f.pays_to = std::exp(lo);
        return f;
    }
    if (excess(hi) <= 0) {
        f.pays_to = std::exp(hi);
        return f;
    }
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (lo + hi);
        (excess(mid) < 0 ? lo : hi) = mid;
    }
    f.pays_to = std::exp(0.5 * (lo + hi));
    return f;
}

std::string forecast_text(const depth_forecast& f, double pmax, double test_seconds)
{
    char b[256];
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "(at %.3g the sieve removes a candidate every %.3g s, a test takes %g s)", pmax,
                  f.removal_seconds, test_seconds);
    if (f.pays_to >= pmax)
        std::snprintf(b, sizeof b, "sieve on to about %.3g %s", f.pays_to, tail);
    else
        std::snprintf(b, sizeof b, "sieving deeper does not pay: it stops paying at about %.3g %s",
                      f.pays_to, tail);
    return b;
}

std::string removal_text(double rate)
{
    char b[64];
    if (rate >= 1)
        std::snprintf(b, sizeof b, "removing %.0f/s", rate);
    else if (rate > 0)
        std::snprintf(b, sizeof b, "removing one per %.3g s", 1 / rate);
    else
        std::snprintf(b, sizeof b, "removing none");
    return b;
}

}  // namespace quarvel
