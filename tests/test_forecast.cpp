// How deep sieving pays: the meter fed slices of a fixed, injected cost per
// prime gives that cost back and the forecast that follows from it; the
// forecast's depth solves its equation; the texts of the line and of the
// status line's removal rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "forecast.h"
#include "progress.h"

using namespace quarvel;

namespace {

sieve_params deep_run(uint64_t pmax, sieve_form form)
{
    sieve_params sp;
    sp.nmin = 1000;
    sp.nmax = 1009;
    sp.kmin = 1;
    sp.kmax = 199999;
    sp.pmax = pmax;
    sp.form = form;
    return sp;
}

}  // namespace

TEST(Forecast, MeterGivesBackAnInjectedRate)
{
    // Slices of 10^6 numbers over blocks of 5 exponents and 10^5 candidates
    // (two blocks of the run), each costing 2e-9 s per prime per exponent
    // and candidate of its block.
    for (sieve_form form : {form_plus, form_twin}) {
        const uint64_t pmax = 100000000;
        sieve_params sp = deep_run(pmax, form);
        depth_meter m;
        start_meter(m, sp);
        const double per = 2e-9;
        for (int block = 0; block < 2; ++block)
            for (uint64_t lo = 1000000; lo < pmax; lo += 1000000) {
                slice_work w{lo, lo + 999999, 5, 100000, 0};
                double primes = 1000000 / std::log(double(lo) + 500000);
                w.cpu_seconds = per * primes * 5 * 100000;
                meter_slice(m, w);
            }
        const double cells = 10.0 * 100000;
        EXPECT_NEAR(seconds_per_prime(m, cells) / (per * cells), 1.0, 1e-9);
        EXPECT_GT(removal_rate(m), 0);
        // The line from that rate: P* where t x (ln x / ln P)^c / (c S) is
        // the test's time.
        const double survivors = 40000, test = 30;
        const unsigned c = form == form_twin ? 2 : 1;
        const double t = seconds_per_prime(m, cells);
        depth_forecast f = forecast_depth(double(pmax), survivors, t, c, test);
        EXPECT_NEAR(f.removal_seconds, t * double(pmax) / (c * survivors), 1e-12);
        double x = f.pays_to;
        double cost = t * x * std::pow(std::log(x) / std::log(double(pmax)), c) / (c * survivors);
        EXPECT_NEAR(cost / test, 1.0, 1e-9);
        char want[256];
        std::snprintf(want, sizeof want,
                      "sieve on to about %.3g (at 1e+08 the sieve removes a candidate every "
                      "%.3g s, a test takes 30 s)",
                      x, f.removal_seconds);
        EXPECT_EQ(forecast_text(f, double(pmax), test), want);
        // A test faster than a removal: sieving has gone too far already.
        depth_forecast early =
            forecast_depth(double(pmax), survivors, t, c, f.removal_seconds / 10);
        EXPECT_LT(early.pays_to, double(pmax));
        EXPECT_EQ(forecast_text(early, double(pmax), f.removal_seconds / 10)
                      .rfind("sieving deeper does not pay: it stops paying at about ", 0),
                  0u);
    }
}

TEST(Forecast, RemovalRateInTheStatusLine)
{
    struct row {
        double rate;
        const char* says;
    } rows[] = {{1234.4, ", removing 1234/s, "},
                {1, ", removing 1/s, "},
                {0.05, ", removing one per 20 s, "},
                {0, ", removing none, "}};
    for (const row& r : rows) {
        scan_progress pr{3, 10, 0.3};
        pr.removal_rate = r.rate;
        EXPECT_NE(progress_text(pr, 5).find(r.says), std::string::npos) << progress_text(pr, 5);
    }
    scan_progress unknown{3, 10, 0.3};
    EXPECT_EQ(progress_text(unknown, 5).find("removing"), std::string::npos);
}
