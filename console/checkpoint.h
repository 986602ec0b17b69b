// A deep run with --output sieves its exponents in passes over the depth and
// saves its state between passes to FILE.state, at least every interval, and
// once more when a signal ends it; --resume carries the exponents in
// progress on from their saved depth. Without checkpoints the scan runs as
// it always has, in one pass.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "options.h"
#include "quarvel/params.h"
#include "quarvel/scan.h"
#include "ranks.h"
#include "state_file.h"

namespace quarvel {

struct checkpoint_run {
    std::string path;       // FILE.state
    bool saving = true;     // false: carry a state on, save none (--checkpoint 0)
    double interval = 600;  // seconds between checkpoints
    // The bytes that the live k of one group of exponents may take, in
    // each of its two sets of rows.
    uint64_t group_memory = uint64_t(128) << 20;
    std::string identity;  // of this run, for the state's head
    saved_state from;      // a state carried on, when from.nexp > 0
    // The exponents in progress and their live k at the depth of the last
    // pass done (depth 0: none yet), and the state last saved. Changed
    // between passes with io_lock held, so the interrupt sees them whole.
    saved_state now;
    std::chrono::steady_clock::time_point last;  // of the last checkpoint, or the start
    // A checkpoint is written on a thread of its own while the next pass
    // runs (now's rows stay as they are until that pass ends); save_mx is
    // held while it writes, and guards what was saved last.
    std::thread saver;
    std::mutex save_mx;
    uint32_t saved_n0 = 0;
    uint64_t saved_depth = 0;
    // Sets the lengths of the files that go with a state (the report, and
    // the partial candidate and factor files) as the lines before its
    // next_n left them; unset: the report alone is carried on.
    std::function<void(saved_state&)> lengths;
    // --verbose: what each checkpoint cost, told when the pass beside it
    // ends (bytes 0: nothing to tell).
    bool verbose = false;
    size_t bytes = 0;
    double encode_ms = 0, write_ms = 0;
    // Several MPI ranks sharing the scan by units: the state is their
    // progress (unit_state.h) instead of live k. units_from: carried on
    // from a state; units_live: the scan has started (set with io_lock).
    bool by_units = false;
    bool units_from = false;
    bool units_live = false;
    units_kept units;
};

// The identity of a run: everything that shapes its report (the answers as
// used, the depth, the form, the report's kind, part and rankings, and its
// header text), and the candidate and factor files that go with it.
std::string run_identity(const sieve_params& sp, const run_options& opt, const std::string& head);

// The scan of sp on threads threads, its hooks called as run_scan calls
// them, in passes with checkpoints; from c.from first when set.
void checkpointed_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                       checkpoint_run& c);

// --resume with a state beside the report, whose lines end before next:
// the state taken into c.from when it is whole, of this run, and holds the
// exponents from next on; else left as it is, with a word on standard error
// when it is not to be trusted (one that the report has gone past is only
// out of date).
void take_state(checkpoint_run& c, uint32_t next, uint64_t ncand);

// The same for a state of units (unit_state.h): taken into c.units when it
// is whole, of this run, plans units over sp that start a block at next,
// and holds counts that fit them; else a word on standard error.
void take_unit_state(checkpoint_run& c, uint32_t next, const sieve_params& sp);

// A scan over the ranks from todo.nmin with checkpoints of its units:
// planned as a state carried on says, else by this run's ranks and
// threads. Sets job's plan to match before it is shared.
void units_scan(const sieve_params& todo, unsigned threads, const scan_hooks& hooks,
                checkpoint_run& c, rank_job& job);

// The last checkpoint, when a signal ends the run: waits for one being
// written, then saves the state of the last pass done unless it is saved
// already (or the units come back, in a scan over the ranks). False when
// no pass of the exponents in progress is done (there is no state inside
// the depth to save). Call with io_lock held.
bool last_checkpoint(checkpoint_run& c);

// A state of no exponent in progress that holds the files' lengths as the
// lines before next_n left them: when every line is reported, before the
// files are put into place (so that a run killed meanwhile finds how far
// each reaches), and when a signal ends a run with no pass to save.
void lengths_checkpoint(checkpoint_run& c, uint32_t next_n, uint64_t ncand);

}  // namespace quarvel
