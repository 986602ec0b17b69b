// The picture's share of a run: the rows collected as the report takes
// them, and the drawing at the end, or of the part done when an interrupt
// ends the run.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "plot.h"
#include "quarvel/score.h"
#include "report.h"

namespace quarvel {

struct plot_run {
    bool on = false;
    plot_target target;
    uint32_t top = 0;  // the ranking's size (--top), 0 for none
    plot_input in;
    extremes ext;  // kept as the report keeps them, from its scores
    // Between the scan's hook, which adds rows, and an interrupt, which
    // draws them: the picture depends on no other lock.
    std::mutex mx;
};

// Before the scan: room for every exponent of the run.
void start_plot_run(plot_run& p, const sieve_params& sp, uint32_t top);

// The report's next row.
void plot_take(plot_run& p, const report_row& w);

// Draws the picture of the rows taken so far; partial for a run that an
// interrupt ends. False with a message on failure.
bool finish_plot_run(plot_run& p, bool partial, std::string& err);

}  // namespace quarvel
