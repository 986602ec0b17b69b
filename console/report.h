// Everything the scan writes: the header lines, one report line (or CSV row)
// per exponent with the running best and worst, and the optional ranking.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "params.h"
#include "score.h"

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
    uint32_t survivors;
    score_value score;
    extremes ext;
};

// The parts of a line that repeat from exponent to exponent, kept as text:
// what follows n for one survivor count (the score, and in CSV the counts),
// and the tail that shows the extremes, which changes only when they do.
struct mid_text {
    uint32_t survivors = 0;
    bool valid = false;
    score_value score;
    std::string text;
};

struct tail_text {
    extremes ext;
    bool valid = false;
    std::string text;
    std::string plus, minus;  // "%f" of each stored score, remade when it changes
};

struct report_state {
    sieve_params sp;
    bool csv = false;
    uint32_t top = 0;             // ranking size; 0 for none
    uint32_t ncand = 0;
    extremes ext;
    std::vector<mid_text> mids;   // direct-mapped by survivor count
    tail_text tail;
    std::vector<report_row> best;  // the ranking kept so far, a heap
};

void start_report(report_state& r, const sieve_params& sp, bool csv, uint32_t top);

// The banner, the echo of the ranges, the pmax line (the largest sieving
// prime, unsigned: past 2^31 the signed form would print a wrong number),
// the form line when the form is not k*2^n+1, and the empty line.
void write_banner(out_buffer& o);
void write_header(const sieve_params& sp, out_buffer& o);
void write_csv_header(out_buffer& o);

// The header line that names a form other than k*2^n+1; empty for that one.
const char* form_line(sieve_form f);

// Takes the next exponent of the scan (in increasing n) and writes its line.
void report_exponent(report_state& r, uint32_t n, uint32_t survivors, out_buffer& o);

// After the last exponent: the ranking, if one was asked for.
void finish_report(report_state& r, out_buffer& o);
