// The status line of a long run on a terminal's standard error: exponents
// done of total, percent, rate, elapsed and estimated time left.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "quarvel/scan.h"

namespace quarvel {

struct progress_state {
    bool on = false;        // standard error is a terminal and not turned off
    bool same_tty = false;  // report lines go to that terminal too
    std::chrono::steady_clock::time_point start, last;
};

void start_progress(progress_state& p, bool wanted);

// Redraws the line when the run has taken over a second and the last drawing
// is a few tenths old (or was erased). Call with io_lock held.
void progress_tick(progress_state& p, const scan_progress& pr);

// Erases the line if one is shown. Call with io_lock held.
void progress_clear(progress_state& p);

// Runs work on a thread of its own and returns what it returns; meanwhile,
// when standard error is a terminal and the work takes over a second, a
// status line says what is being done and for how long.
uint64_t with_status(bool wanted, const std::string& what, const std::function<uint64_t()>& work);

// The text of the status line (without the carriage return and erase).
std::string progress_text(const scan_progress& pr, double elapsed);

}  // namespace quarvel
