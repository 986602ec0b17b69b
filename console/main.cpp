// Entry point: options, the dialogue for whatever they leave open, the header
// lines, the scan and its report. Exit status 0 after a full run, 1 when
// output is lost, 2 for bad answers, unreadable input or usage, and death by
// the signal on Ctrl+C, SIGTERM or SIGHUP.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "candidate.h"
#include "dialogue.h"
#include "input.h"
#include "interrupt.h"
#include "options.h"
#include "plot_run.h"
#include "primes.h"
#include "output.h"
#include "progress.h"
#include "report.h"
#include "scan.h"

namespace {

struct console {
    out_buffer out;       // standard output
    out_buffer prompts;   // where prompts go: standard output, or standard error with --csv
};

void show_prompt(void* ctx, const char* text)
{
    console& c = *static_cast<console*>(ctx);
    out_put(c.prompts, text, std::char_traits<char>::length(text));
    out_flush(c.prompts);
}

void complain(void* ctx, const std::string& line)
{
    console& c = *static_cast<console*>(ctx);
    out_flush(c.out);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    run_options opt;
    std::string err;
    if (!parse_options(argc, argv, opt, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    console con;
    if (opt.help || opt.version) {
        out_put(con.out, std::string(opt.help ? usage_text : version_text));
        out_flush(con.out);
        return 0;
    }
    plot_run plot;
    if (opt.plot && !check_plot_file(opt.plot_file, plot.target, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    plot.on = opt.plot;
    watch_interrupt();
    // A file size limit then gives EFBIG, a message and status 1, and not a
    // death by SIGXFSZ in the middle of a line.
    std::signal(SIGXFSZ, SIG_IGN);

    // The candidate test's big integers live for the whole run.
    sieve_work work;
    init_work(work);

    con.prompts.fd = opt.csv ? 2 : 1;
    if (!opt.csv)
        write_banner(con.out);
    out_flush(con.out);

    answers a = opt.given;
    dialogue_io io;
    in_reader input;
    io.src = in_source(input);
    io.tty = isatty(0);
    io.prompt = show_prompt;
    io.complain = complain;
    io.ctx = &con;
    if (!ask_missing(io, a, err)) {
        out_flush(con.out);
        std::fprintf(stderr, "%s\n", err.c_str());
        clear_work(work);
        return 2;
    }

    sieve_params sp;
    sp.nmin = a.v[q_nmin];
    sp.nmax = a.v[q_nmax];
    sp.kmin = odd_kmin(a.v[q_kmin]);
    sp.kmax = odd_kmax(a.v[q_kmax]);
    sp.nprimes = a.v[q_nprimes];
    sp.form = opt.form;
    if (opt.pmax)
        sp.pmax = largest_prime_at_most(opt.pmax);
    else if (opt.primes)
        sp.pmax = nth_odd_prime(opt.primes, int(opt.threads));
    else
        sp.pmax = prm[sp.nprimes - 1];
    if (plot.on && !check_plot_size(sp, err)) {
        out_flush(con.out);
        std::fprintf(stderr, "%s\n", err.c_str());
        clear_work(work);
        return 2;
    }
    if (opt.csv)
        write_csv_header(con.out);
    else
        write_header(sp, con.out);
    out_flush(con.out);

    report_state rep;
    start_report(rep, sp, opt.csv, opt.top);
    if (plot.on) {
        start_plot_run(plot, sp, opt.top);
        on_interrupt([&] {
            std::string why;
            if (!finish_plot_run(plot, true, why))
                std::fprintf(stderr, "%s\n", why.c_str());
        });
    }
    progress_state prog;
    start_progress(prog, opt.progress);

    scan_hooks hooks;
    hooks.block = [&](uint32_t n0, const uint32_t* surv, uint32_t count) {
        // Held from formatting to writing, so an interrupt finds every
        // finished line written.
        std::lock_guard<std::timed_mutex> lk(io_lock);
        for (uint32_t e = 0; e < count; ++e)
            report_exponent(rep, n0 + e, surv[e], con.out);
        if (plot.on)
            plot_take(plot, n0, surv, count);
        if (prog.same_tty && !con.out.text.empty())
            progress_clear(prog);
        out_flush(con.out);
    };
    hooks.tick = [&](const scan_progress& pr) {
        std::lock_guard<std::timed_mutex> lk(io_lock);
        progress_tick(prog, pr);
    };
    run_scan(sp, opt.threads ? opt.threads : usable_cores(), hooks);

    // Kept to the end, so that an interrupt now finds the run finished and
    // does not work beside the exit.
    io_lock.lock();
    progress_clear(prog);
    finish_report(rep, con.out);
    out_flush(con.out);
    if (plot.on) {
        on_interrupt(drop_pending_plot);
        if (!finish_plot_run(plot, false, err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            clear_work(work);
            return 1;
        }
    }
    clear_work(work);
    return 0;
}
