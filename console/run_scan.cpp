// The scan of a run with its hooks (the report, the status line, the
// candidate file, the picture and the ranking on an interrupt), then its
// ending: the ranking, the forecast, the ranked exponents sieved again for
// their candidate file, and the files finished.
#include "run.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "interrupt.h"
#include "quarvel/depth.h"

namespace quarvel {

namespace {

// --test-time at the end of a run: how deep sieving pays, on standard error.
void say_forecast(depth_meter& meter, bool deep, const sieve_params& scanned, uint64_t survivors,
                  double test_seconds)
{
    const char* no = "quarvel: --test-time: no forecast: ";
    const uint64_t exps =
        scanned.nmax >= scanned.nmin ? uint64_t(scanned.nmax) - scanned.nmin + 1 : 0;
    const double cells = double(exps) * double(candidate_count(scanned));
    const double prime_seconds = deep && exps ? seconds_per_prime(meter, cells) : 0;
    if (!deep)
        std::fprintf(stderr,
                     "%sthe run sieves only to the table's depth (give a deeper "
                     "--pmax or --primes)\n",
                     no);
    else if (prime_seconds <= 0)
        std::fprintf(stderr,
                     "%sthe run's deepest primes were not timed apart (too few "
                     "exponents or primes past the table, or the work of other ranks)\n",
                     no);
    else if (survivors == 0)
        std::fprintf(stderr, "%sno candidate survives\n", no);
    else {
        depth_forecast f = forecast_depth(meter.pmax, double(survivors), prime_seconds,
                                          meter.classes, test_seconds);
        std::fprintf(stderr, "%s\n", forecast_text(f, meter.pmax, test_seconds).c_str());
    }
}

// A run over no exponent writes its header alone, with status 0; standard
// error says why there is no line.
void say_empty_range(const sieve_params& sp)
{
    std::fprintf(stderr,
                 "quarvel: no exponent lies in n = %d to %d (nmin is above nmax): "
                 "the report holds its header only\n",
                 int32_t(sp.nmin), int32_t(sp.nmax));
}

// A block of exponents done: their report lines, and the candidate file's
// piece of them when it follows the scan.
void report_block(run_state& run, uint32_t n0, const uint64_t* surv, uint32_t count)
{
    const bool terms_now = run.terms.on && !run.ranked;
    if (run.factors.on)
        factors_prepare(run.factors, n0 + count - 1);
    // Held from formatting to writing, so an interrupt finds every
    // finished line written.
    std::lock_guard<std::mutex> lk(io_lock);
    for (uint32_t e = 0; e < count; ++e) {
        report_exponent(run.rep, n0 + e, surv[e], run.con.out);
        run.timing.survivors += surv[e];
    }
    if (terms_now)
        terms_reported(run.terms);
    if (run.factors.on)
        factors_reported(run.factors);
    if (run.prog.same_tty && !run.con.out.text.empty())
        progress_clear(run.prog);
    out_flush(run.con.out);
}

void show_progress(run_state& run, const scan_progress& pr)
{
    scan_progress shown = pr;
    if (run.hooks.slice)
        shown.removal_rate = removal_rate(run.timing.meter);
    std::lock_guard<std::mutex> lk(io_lock);
    progress_tick(run.prog, shown);
}

// Ended by a signal, a run saves its state (inside the depth, or how far
// its files reach), writes the ranking of what it has reported so far,
// then its picture (called with io_lock held, so between blocks).
void finish_interrupted(run_state& run)
{
    const run_options& opt = run.opt;
    // Between passes the state of the last one; else, for the candidate
    // and factor files, how far the lines reported so far reach.
    if (run.ck.saving && !last_checkpoint(run.ck) && run.ck.lengths)
        lengths_checkpoint(run.ck, run.rep.taken ? run.rep.last_n + 1 : run.sp.nmin,
                           candidate_count(run.sp));
    if (run.terms.on && !run.ranked)
        terms_interrupted(run.terms);
    if (run.factors.on)
        factors_interrupted(run.factors);
    if (run.plot.on) {
        std::string why;
        if (!finish_plot_run(run.plot, true, why))
            std::fprintf(stderr, "%s\n", why.c_str());
    }
    if (!opt.top && !opt.bottom)
        return;
    out_buffer o;
    o.fd = run.con.out.fd;
    write_partial_rankings(run.rep, o);
    out_flush(o);
    if (opt.csv && run.rep.taken)
        std::fprintf(stderr, "quarvel: interrupted: the ranking covers n = %u to %u only\n",
                     unsigned(run.sp.nmin), unsigned(run.rep.last_n));
    else if (opt.csv)
        std::fprintf(stderr, "quarvel: interrupted before the first exponent was done: "
                             "no ranking\n");
}

void set_scan_hooks(run_state& run)
{
    const run_options& opt = run.opt;
    run.timing.deep = !at_table_depth(run.sp.pmax);
    if (run.timing.deep && (run.prog.on || opt.test_time > 0)) {
        start_meter(run.timing.meter, run.sp);
        depth_meter& meter = run.timing.meter;
        run.hooks.slice = [&meter](const slice_work& w) { meter_slice(meter, w); };
    }
    run.hooks.block = [&run](uint32_t n0, const uint64_t* surv, uint32_t count) {
        report_block(run, n0, surv, count);
    };
    run.hooks.tick = [&run](const scan_progress& pr) { show_progress(run, pr); };
    const bool terms_now = run.terms.on && !run.ranked;
    if (terms_now)
        start_terms(run.terms, run.sp.nmin == run.sp.nmax, run.sp.nmin);
    if (run.factors.on) {
        start_factors(run.factors);
        run.hooks.hints = [&run](uint32_t n0, uint32_t nexp, uint64_t kc,
                                 std::vector<factor_hint>& hints, uint64_t from, uint64_t to) {
            factors_hints(run.factors, n0, nexp, kc, hints, from, to);
        };
    }
    if (terms_now || run.factors.on)
        run.hooks.survivors = [&run, terms_now](uint32_t n, uint64_t kc, const uint64_t* bits,
                                                uint64_t len) {
            if (terms_now)
                terms_piece(run.terms, n, kc, bits, len);
            if (run.factors.on)
                factors_piece(run.factors, n, kc, bits, len);
        };
    if (terms_now)
        run.hooks.survivors_done = [&run] { terms_rows_done(run.terms); };
    if (opt.top || opt.bottom || run.plot.on || run.terms.on || run.factors.on || run.ck.saving)
        on_interrupt([&run] { finish_interrupted(run); });
}

// The ranked exponents, in increasing n, for their candidate file.
std::vector<uint32_t> ranked_exponents(const report_state& rep)
{
    std::vector<uint32_t> ranked_n;
    for (const ranking* r : {&rep.top, &rep.bottom})
        for (const report_row& w : r->rows)
            ranked_n.push_back(w.n);
    std::sort(ranked_n.begin(), ranked_n.end());
    ranked_n.erase(std::unique(ranked_n.begin(), ranked_n.end()), ranked_n.end());
    return ranked_n;
}

// Each ranked exponent sieved again, now that the ranking is known: the
// survivors of every exponent would not fit in memory. Called and left with
// io_lock held.
void sieve_ranked_again(run_state& run, const std::vector<uint32_t>& ranked_n)
{
    const sieve_params& sp = run.sp;
    terms_run& terms = run.terms;
    io_lock.unlock();
    on_interrupt([&terms] { terms_interrupted(terms); });
    start_terms(terms, ranked_n.size() == 1, ranked_n.empty() ? sp.nmin : ranked_n[0]);
    scan_hooks again;
    again.block = [&terms](uint32_t, const uint64_t*, uint32_t) {
        std::lock_guard<std::mutex> lk(io_lock);
        terms_reported(terms);
    };
    again.survivors = [&terms](uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t len) {
        terms_piece(terms, n, kc, bits, len);
    };
    again.survivors_done = [&terms] { terms_rows_done(terms); };
    for (uint32_t n : ranked_n) {
        sieve_params one = sp;
        one.nmin = one.nmax = n;
        scan_start from_n{run.input.rows.data() + (n - sp.nmin) * run.input.stride,
                          run.input.stride};
        run_scan(one, scan_threads(run.opt), again, run.input.on ? &from_n : nullptr);
    }
    io_lock.lock();
}

}  // namespace

void scan_run(run_state& run)
{
    const run_options& opt = run.opt;
    start_progress(run.prog, opt.progress);
    set_scan_hooks(run);
    if (run.sp.nmax < run.sp.nmin && !opt.part)
        say_empty_range(run.sp);
    run.job.sp = run.todo;
    run.job.threads = opt.threads;
    run.job.plan_threads = scan_threads(opt);
    const bool checkpoints = run.ck.saving || run.ck.from.nexp || run.ck.units_from;
    if (checkpoints && run.ck.by_units) {
        // The ranks share the units, and rank 0 keeps those come back.
        run.job_shared = true;
        units_scan(run.todo, scan_threads(opt), run.hooks, run.ck, run.job);
        return;
    }
    ranks_share(run.job);
    run.job_shared = true;
    if (checkpoints) {
        // In passes over the depth on rank 0, which the other ranks cannot
        // share: they hold no live k.
        ranks_alone();
        checkpointed_scan(run.todo, run.job.plan_threads, run.hooks, run.ck);
    } else {
        ranks_scan(run.todo, run.job.plan_threads, run.hooks,
                   run.input.on ? &run.input.start : nullptr);
    }
}

// The factor file and the candidate file (the ranked one sieved for now)
// put into place; 1 when one fails. Called and left with io_lock held.
int finish_files(run_state& run, const std::vector<uint32_t>& ranked_n)
{
    if (run.factors.on && !finish_factors(run.factors, run.err)) {
        std::fprintf(stderr, "%s\n", run.err.c_str());
        return 1;
    }
    if (run.terms.on && run.ranked)
        sieve_ranked_again(run, ranked_n);
    if (run.terms.on && !finish_terms(run.terms, run.err)) {
        std::fprintf(stderr, "%s\n", run.err.c_str());
        return 1;
    }
    return 0;
}

int finish_run(run_state& run)
{
    const run_options& opt = run.opt;
    const std::vector<uint32_t> ranked_n = ranked_exponents(run.rep);
    // Kept to the end, so that an interrupt now finds the run finished and
    // does not work beside the exit.
    io_lock.lock();
    progress_clear(run.prog);
    // The files that follow the report go into place after it: a state
    // says how far they reach until they are, for a run killed meanwhile.
    if (run.ck.lengths || (run.terms.on && run.ranked && !run.report_done))
        lengths_checkpoint(run.ck, uint32_t(run.sp.nmax + 1), candidate_count(run.sp));
    if (!run.report_done)
        finish_report(run.rep, run.con.out);
    out_flush(run.con.out);
    if (opt.test_time > 0)
        say_forecast(run.timing.meter, run.timing.deep, run.todo, run.timing.survivors,
                     opt.test_time);
    const int status = finish_files(run, ranked_n);
    // The run ended whole: its report needs no state to carry it on.
    if (!run.ck.path.empty())
        ::unlink(run.ck.path.c_str());
    if (status)
        return status;
    if (run.plot.on) {
        on_interrupt(drop_pending_plot);
        if (!finish_plot_run(run.plot, false, run.err)) {
            std::fprintf(stderr, "%s\n", run.err.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace quarvel
