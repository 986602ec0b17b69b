// The steps of a run between its options and its exit, and the record of
// what they share: the files checked, the answers, the header, the report
// carried on or the parts merged, the scan with its hooks, the ranking and
// the files finished.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "checkpoint.h"
#include "factors.h"
#include "forecast.h"
#include "options.h"
#include "output.h"
#include "plot_run.h"
#include "progress.h"
#include "quarvel/scan.h"
#include "ranks.h"
#include "report.h"
#include "terms.h"
#include "terms_read.h"

namespace quarvel {

struct run_console {
    out_buffer out;      // standard output
    out_buffer prompts;  // where prompts go: standard output, or standard error with --csv
};

// The candidates a run sieves on (--input): the file's form, depth and
// ranges, and the rows read for this run's exponents.
struct run_input {
    bool on = false;
    terms_info file;
    std::vector<uint64_t> rows;
    uint64_t stride = 0;
    scan_start start;
};

// Past the table's depth the slices of sparse primes are timed, for the
// status line's removal rate and the forecast of --test-time.
struct run_meter {
    bool deep = false;
    depth_meter meter;
    uint64_t survivors = 0;  // of the exponents scanned by this run
};

struct run_state {
    run_options opt;
    run_console con;
    std::string err;
    plot_run plot;
    terms_run terms;
    factors_run factors;
    run_input input;
    // With --output the banner waits for the file, so that the file holds
    // the very bytes of a run that asks nothing.
    bool to_file = false;
    bool ranked = false;  // --top or --bottom
    sieve_params whole;   // the run's ranges and depth
    sieve_params sp;      // this part of them (all of them without --part)
    sieve_params todo;    // what is left to scan of sp
    report_state rep;
    progress_state prog;
    run_meter timing;
    scan_hooks hooks;
    rank_job job;
    bool job_shared = false;   // the other ranks know what to do
    bool report_done = false;  // carried on complete: only its ranked candidate file is left
    checkpoint_run ck;         // the state inside the depth, beside the report
};

// The threads the work of this process takes: --threads, else every core.
unsigned scan_threads(const run_options& opt);

// Each step returns -1 to go on, or the status the run ends with (its
// message already on standard error).
int check_run_inputs(run_state& run);
int ask_run_answers(run_state& run);
int plan_run(run_state& run);
void start_run_report(run_state& run);
int merge_run(run_state& run);
int write_run_head(run_state& run);
void scan_run(run_state& run);
int finish_run(run_state& run);

// The picture of a run that ends with status 0; status 1 if it fails.
int draw_run(run_state& run, int status);

// The one way out once the ranks are started: the other ranks told the
// status if they wait for a job, and the ranks ended.
int end_run(run_state& run, int status);

}  // namespace quarvel
