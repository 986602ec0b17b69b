// Everything the scan writes: the header lines, one report line (or CSV row)
// per exponent with the running best and worst, and the optional rankings.
#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "output.h"
#include "quarvel/heuristic.h"
#include "quarvel/params.h"
#include "quarvel/score.h"

namespace quarvel {

// The running best and worst: compared at the score's 64-bit precision,
// stored rounded once to single precision.
struct extremes {
    float plus_score = 0.0f;
    float minus_score = 100.0f;
    uint32_t plus_n = 0;
    uint32_t minus_n = 0;
};

// Both exponents start at nmin, so a run whose first score equals a starting
// extreme (0 or 100) shows its first exponent there.
void start_extremes(extremes& e, uint32_t nmin);
void update_extremes(extremes& e, uint32_t n, const score_value& score);

// One exponent as the report shows it, with the extremes after it.
struct report_row {
    uint32_t n;
    uint64_t survivors;
    score_value score;
    extremes ext;
    double expected = 0;  // E(n), with --expect
};

// The parts of a line that repeat from exponent to exponent, kept as text:
// what follows n for one survivor count (the score, and in CSV the counts),
// and the tail that shows the extremes, which changes only when they do.
struct mid_text {
    uint64_t survivors = 0;
    bool valid = false;
    score_value score;
    std::string text;
    size_t score_at = 0, score_len = 0;  // where the score stands in text
};

struct tail_text {
    extremes ext;
    bool valid = false;
    std::string text;
    std::string plus, minus;  // "%f" of each stored score, remade when it changes
};

// One end of the ranking: the size asked for (0 for none) and the rows kept
// so far, a heap whose front is the weakest of them.
struct ranking {
    uint32_t size = 0;
    bool bottom = false;  // the fewest survivors rank first
    std::vector<report_row> rows;
};

struct report_state {
    sieve_params sp;
    bool csv = false;
    uint64_t ncand = 0;
    extremes ext;
    std::vector<mid_text> mids;  // direct-mapped by survivor count
    tail_text tail;
    ranking top, bottom;
    uint64_t taken = 0;   // rows taken so far
    uint32_t last_n = 0;  // the n of the last of them
    // --expect: E(n) on every row (the product of the depth, which takes a
    // while, from a future), and their sum over the rows taken.
    bool expect = false;
    expectation ex;
    std::shared_future<double> product;
    bool product_known = false;
    double expected_total = 0;
    // Sees every row the report takes, in increasing n, whether written
    // now or read back from a report being resumed or merged.
    std::function<void(const report_row&)> on_row;
};

void start_report(report_state& r, const sieve_params& sp, bool csv, uint32_t top,
                  uint32_t bottom = 0);

// With --expect: each row shows E(n), the text report ends with their sum;
// product is prod (1 - c/p) of the depth, when it is ready.
void expect_in_report(report_state& r, std::shared_future<double> product);

// The banner, the echo of the ranges (a k bound of 2^32 or more unsigned,
// the others as "%d" of their 32 bits), the pmax line (the largest sieving
// prime, unsigned: past 2^31 the signed form would print a wrong number),
// the form line when the form is not k*2^n+1, and the empty line.
void write_banner(out_buffer& o);
void write_header(const sieve_params& sp, out_buffer& o);
extern const char csv_header[];         // the CSV's first line
extern const char csv_header_expect[];  // with the column of --expect
void write_csv_header(out_buffer& o, bool expect = false);

// The header line that names a form other than k*2^n+1; empty for that one.
const char* form_line(sieve_form f);

// Takes the next exponent of the scan (in increasing n) and writes its line.
void report_exponent(report_state& r, uint32_t n, uint64_t survivors, out_buffer& o);

// After the last exponent: the rankings asked for, top before bottom, and in
// text with --expect the expected primes of the run.
std::string finish_text(report_state& r);
void finish_report(report_state& r, out_buffer& o);

// When an interrupt ends the run: the rankings of the rows taken so far, in
// text under titles that say so and up to which n; in CSV the rows alone.
void write_partial_rankings(report_state& r, out_buffer& o);

// The line (or CSV row) of one row, as report_exponent writes it.
std::string row_text(report_state& r, const report_row& w);

// The row of exponent n with the given survivors after the extremes e,
// which a resumed report rebuilds and then carries on from.
report_row make_row(report_state& r, uint32_t n, uint64_t survivors, const extremes& e);

// The extremes after a row that names best_n and worst_n, exactly as the
// run kept them: scored again, since the printed single-precision values do
// not always read back to the same float.
extremes rebuilt_extremes(report_state& r, uint32_t best_n, uint64_t best_survivors,
                          uint32_t worst_n, uint64_t worst_survivors);

// The score text of a survivor count, as the line between the separators
// shows it ("%f").
std::string score_text(report_state& r, uint64_t survivors);

// With --expect: the "%.6g" of E(n) for exponent n with the given survivors.
std::string expected_text(report_state& r, uint32_t n, uint64_t survivors);

// Takes a row that is already in the output (a report being resumed) as if
// it had been written now, so the extremes and rankings carry on from it.
void keep_row(report_state& r, const report_row& w);

}  // namespace quarvel
