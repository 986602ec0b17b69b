// How deep sieving pays: the processor time the run spends per sieving prime
// among its deepest primes, measured slice by slice, turned into the depth at
// which removing one more candidate would cost as long as a primality test;
// and, for the status line, the candidates the sieve removed lately.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "quarvel/params.h"
#include "quarvel/scan.h"

namespace quarvel {

struct depth_meter {
    std::mutex mx;
    double pmax = 0;
    double tail_from = 0;     // the last tenth of the primes lies above this
    unsigned classes = 1;     // classes a prime removes: 1, or 2 for the pairs
    double share = 1;         // the share of candidates that survive the depth
    double tail_seconds = 0;  // processor seconds spent on the last tenth
    double tail_work = 0;     // primes times exponents times candidates in it
    std::chrono::steady_clock::time_point start;
    // The candidates each finished slice removed (an estimate from the
    // heuristic), by when it finished, for the last minute.
    std::deque<std::pair<std::chrono::steady_clock::time_point, double>> recent;
};

// A run that sieves past the table's depth.
void start_meter(depth_meter& m, const sieve_params& sp);

// Takes a finished slice; from any thread.
void meter_slice(depth_meter& m, const slice_work& w);

// Candidates removed a second over the last minute (the run so far when
// shorter); below 0 when no slice has finished yet.
double removal_rate(depth_meter& m);

// Processor seconds a sieving prime costs the whole run (exponents times
// candidates in it) among the last tenth of the primes; 0 when that part
// was never timed apart (too few primes past the table).
double seconds_per_prime(depth_meter& m, double exponents_times_candidates);

// Where the cost of one removal, t P / (c S) at depth P, with S shrinking as
// (ln P / ln x)^c beyond it, reaches the test's seconds.
struct depth_forecast {
    double removal_seconds;  // at the run's depth
    double pays_to;          // P*, the depth where sieving on stops paying
};
depth_forecast forecast_depth(double pmax, double survivors, double prime_seconds, unsigned classes,
                              double test_seconds);

// The line on standard error: "sieve on to about P* (...)" or "sieving deeper
// does not pay: ...".
std::string forecast_text(const depth_forecast& f, double pmax, double test_seconds);

// The status line's part for the removal rate ("removing 1234/s", or
// "removing one per 12.3 s" below one a second).
std::string removal_text(double rate);

}  // namespace quarvel
