// The picture's share of a run: the rows collected as the report takes
// them, and the drawing at the end, or of the part done when an interrupt
// ends the run.
#pragma once
#include <string>

#include "plot.h"
#include "report.h"

struct plot_run {
    bool on = false;
    plot_target target;
    plot_input in;
};

// Before the scan: room for every exponent of the run.
void start_plot_run(plot_run& p, const sieve_params& sp);

// The next exponent of the report, in increasing n.
void plot_take(plot_run& p, uint32_t n, uint32_t survivors);

// Takes the extremes and the ranking from the report and draws the picture;
// partial for a run that an interrupt ends. False with a message on failure.
bool finish_plot_run(plot_run& p, const report_state& rep, bool partial, std::string& err);
