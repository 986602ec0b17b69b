// Entry point: options, the dialogue for whatever they leave open, the header
// lines, the scan and its report (or the merge of a run's parts). Exit status
// 0 after a full run, 1 when output is lost, 2 for bad answers, unreadable
// input, usage or a file refused before the work starts, and death by the
// signal on Ctrl+C, SIGTERM or SIGHUP.
#include <csignal>
#include <cstdio>
#include <string>

#include "interrupt.h"
#include "options.h"
#include "output.h"
#include "quarvel/machine.h"
#include "ranks.h"
#include "run.h"

using namespace quarvel;

namespace {

// The steps of rank 0 in their order; each may end the run with a status.
int run_steps(run_state& run)
{
    int status;
    if ((status = check_run_inputs(run)) >= 0)
        return status;
    if ((status = ask_run_answers(run)) >= 0)
        return status;
    if ((status = plan_run(run)) >= 0)
        return status;
    start_run_report(run);
    if (run.opt.merge)
        return merge_run(run);
    if ((status = write_run_head(run)) >= 0)
        return status;
    scan_run(run);
    return finish_run(run);
}

}  // namespace

int main(int argc, char** argv)
{
    run_state run;
    if (!parse_options(argc, argv, run.opt, run.err)) {
        if (launched_rank() == 0)
            std::fprintf(stderr, "%s\n", run.err.c_str());
        return 2;
    }
    if (run.opt.help || run.opt.version) {
        if (launched_rank() != 0)
            return 0;
        out_put(run.con.out, std::string(run.opt.help ? usage_text : version_text));
        out_flush(run.con.out);
        return 0;
    }
    if (run.opt.verbose && launched_rank() == 0)
        std::fputs(machine_report().c_str(), stderr);
    watch_interrupt();
    // A file size limit then gives EFBIG, a message and status 1, and not a
    // death by SIGXFSZ in the middle of a line.
    std::signal(SIGXFSZ, SIG_IGN);
    if (ranks_start(argc, argv) != 0)
        return ranks_serve();
    return end_run(run, run_steps(run));
}
