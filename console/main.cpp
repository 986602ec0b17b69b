// Entry point: options, the dialogue for whatever they leave open, the header
// lines, the scan and its report (or the merge of a run's parts). Exit status
// 0 after a full run, 1 when output is lost, 2 for bad answers, unreadable
// input, usage or a file refused before the work starts, and death by the
// signal on Ctrl+C, SIGTERM or SIGHUP.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "dialogue.h"
#include "forecast.h"
#include "input.h"
#include "interrupt.h"
#include "merge.h"
#include "quarvel/mertens.h"
#include "options.h"
#include "outfile.h"
#include "part.h"
#include "plot_run.h"
#include "quarvel/depth.h"
#include "quarvel/machine.h"
#include "output.h"
#include "progress.h"
#include "ranks.h"
#include "report.h"
#include "resume.h"
#include "quarvel/scan.h"
#include "run_files.h"
#include "terms.h"
#include "terms_read.h"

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

void complain(void*, const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The threads the work of this process takes: --threads, else every core.
unsigned scan_threads(const run_options& opt)
{
    return opt.threads ? opt.threads : usable_cores();
}

// Ends rank 0 before the scan: the other ranks end with the same status.
int quit(int status)
{
    rank_job job;
    job.status = status;
    ranks_share(job);
    ranks_end();
    return status;
}

// Refused before the work starts: the message, and status 2 on every rank.
int refuse(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return quit(2);
}

int complain_and(int status, const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}

// What both CSV headers, with and without the expected column, begin with:
// which of them a file must have is told with the rest of it.
std::string csv_header_start()
{
    const std::string plain = csv_header, expect = csv_header_expect;
    size_t same = 0;
    while (same < plain.size() && same < expect.size() && plain[same] == expect[same])
        ++same;
    return plain.substr(0, same);
}

// The start of a report file that this run carries on, as far as the
// options tell it before any question: the CSV header, or the banner and,
// when the options give the ranges, their echo up to the depth.
std::string known_report_start(const run_options& opt)
{
    out_buffer b;
    if (opt.csv)
        return csv_header_start();
    write_banner(b);
    for (int q = q_nmin; q <= q_kmax; ++q)
        if (!opt.given.have[q])
            return b.text;
    sieve_params sp;
    sp.nmin = opt.given.v[q_nmin];
    sp.nmax = opt.given.v[q_nmax];
    sp.kmin = odd_kmin(opt.given.v[q_kmin]);
    sp.kmax = odd_kmax(opt.given.v[q_kmax]);
    write_header(sp, b);
    return b.text.substr(0, b.text.find("pmax = ") + 7);
}

// Every file the run reads or writes, before any question or work: no
// clash between them, each usable, and a report to carry on or a part to
// merge with the right start.
bool check_files(const run_options& opt, std::string& err)
{
    std::vector<run_file> files = run_files(opt);
    if (!check_clashes(files, err))
        return false;
    for (const run_file& f : files) {
        if (f.option == "--plot" || f.option == "--terms")
            continue;  // checked as a new file, with its format
        if (!check_run_file(f, err))
            return false;
        if (f.option == "--merge" && !check_report_start(f.path, csv_header_start(), true, err)) {
            err = "quarvel: --merge: " + f.path + ": line 1: not the CSV header of a run "
                  "(expected the CSV parts of this run, from --part or --csv, with the same answers)";
            return false;
        }
    }
    if (opt.resume && !check_report_start(opt.output, known_report_start(opt), opt.csv, err))
        return false;
    return true;
}

// --merge: the parts checked, then the whole run's CSV (or ranking) written.
int merge_run(const run_options& opt, report_state& rep, out_buffer& out)
{
    std::string err;
    std::vector<merge_part> parts = check_parts(opt.merge_files, rep, scan_threads(opt), err);
    if (!err.empty())
        return complain_and(2, err);
    if (!opt.output.empty()) {
        bool existed, read_only;
        out.fd = open_report_file(opt.output, false, existed, read_only, err);
        if (out.fd < 0)
            return complain_and(2, err);
        name_output(out.fd, opt.output);
    }
    write_csv_header(out, rep.expect);
    bool ok = write_merged(parts, rep, out, err);
    if (ok)
        finish_report(rep, out);
    out_flush(out);
    return ok ? 0 : complain_and(1, err);
}

// --test-time at the end of a run: how deep sieving pays, on standard error.
void say_forecast(depth_meter& meter, bool deep, const sieve_params& scanned, uint64_t survivors,
                  double test_seconds)
{
    const char* no = "quarvel: --test-time: no forecast: ";
    const uint64_t exps = scanned.nmax >= scanned.nmin ? uint64_t(scanned.nmax) - scanned.nmin + 1 : 0;
    const double cells = double(exps) * double(candidate_count(scanned));
    const double prime_seconds = deep && exps ? seconds_per_prime(meter, cells) : 0;
    if (!deep)
        std::fprintf(stderr, "%sthe run sieves only to the table's depth (give a deeper "
                             "--pmax or --primes)\n", no);
    else if (prime_seconds <= 0)
        std::fprintf(stderr, "%sthe run's deepest primes were not timed apart (too few "
                             "exponents or primes past the table, or the work of other ranks)\n", no);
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
    std::fprintf(stderr, "quarvel: no exponent lies in n = %d to %d (nmin is above nmax): "
                         "the report holds its header only\n",
                 int32_t(sp.nmin), int32_t(sp.nmax));
}

// Opens the --output file, and with --resume judges what it holds: the plan
// says where the run goes on, or the status to end with (the message set).
resume_plan open_output(const run_options& opt, const std::string& head, report_state& rep,
                        out_buffer& out)
{
    resume_plan plan;
    std::string err;
    bool existed = false, read_only = false;
    out.fd = open_report_file(opt.output, opt.resume, existed, read_only, err);
    if (out.fd < 0) {
        plan.status = 2;
        plan.message = err;
        return plan;
    }
    name_output(out.fd, opt.output);
    if (existed)
        plan = plan_resume(out.fd, opt.output, head, rep, scan_threads(opt));
    if (plan.status >= 0)
        return plan;
    if (read_only) {
        plan.status = 2;
        plan.message = "quarvel: --resume: " + opt.output +
                       " cannot be written (expected a report file that may be written, "
                       "unless it is already complete)";
        return plan;
    }
    if (!keep_only(out.fd, opt.output, plan.rewrite ? 0 : plan.keep, err)) {
        plan.status = 1;
        plan.message = err;
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv)
{
    run_options opt;
    std::string err;
    if (!parse_options(argc, argv, opt, err)) {
        if (launched_rank() == 0)
            std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    console con;
    if (opt.help || opt.version) {
        if (launched_rank() != 0)
            return 0;
        out_put(con.out, std::string(opt.help ? usage_text : version_text));
        out_flush(con.out);
        return 0;
    }
    if (opt.verbose && launched_rank() == 0)
        std::fputs(machine_report().c_str(), stderr);
    watch_interrupt();
    // A file size limit then gives EFBIG, a message and status 1, and not a
    // death by SIGXFSZ in the middle of a line.
    std::signal(SIGXFSZ, SIG_IGN);
    if (ranks_start(argc, argv) != 0)
        return ranks_serve();
    plot_run plot;
    if (opt.plot && !check_plot_file(opt.plot_file, plot.target, err))
        return refuse(err);
    if (!check_files(opt, err))
        return refuse(err);
    plot.on = opt.plot;
    terms_run terms;
    if (!opt.terms.empty() && !check_terms(terms, opt.terms, err))
        return refuse(err);
    // A candidate file to sieve on gives the form, the depth it was sieved
    // to, and the ranges that the options leave open.
    terms_info from;
    const bool carry = !opt.input.empty();
    if (carry) {
        if (!read_terms_info(opt.input, from, err))
            return refuse(err);
        static const char* const names[] = {"+1", "-1", "twin", "sg"};
        if (opt.form_given && opt.form != from.form)
            return refuse(std::string("quarvel: --form ") + names[opt.form] + ": the --input file " +
                          opt.input + " holds the form " + names[from.form] +
                          " (expected the file's form, or no --form)");
        opt.form = from.form;
        if (from.count) {
            const uint64_t lo[] = {from.nlo, from.nhi, from.klo, from.khi};
            for (int q = q_nmin; q <= q_kmax; ++q)
                if (!opt.given.have[q]) {
                    opt.given.v[q] = lo[q - q_nmin];  // k may pass 32 bits
                    opt.given.have[q] = true;
                }
        }
        if (opt.given.have[q_nmin] && opt.given.have[q_nmax] &&
            opt.given.v[q_nmin] > opt.given.v[q_nmax])
            return refuse("quarvel: --input: the exponents " + std::to_string(opt.given.v[q_nmin]) +
                          " to " + std::to_string(opt.given.v[q_nmax]) +
                          " are empty (expected --nmin at most --nmax, or the file's range)");
        if (opt.given.have[q_kmin] && opt.given.have[q_kmax] &&
            opt.given.v[q_kmin] > opt.given.v[q_kmax])
            return refuse("quarvel: --input: the k " + std::to_string(opt.given.v[q_kmin]) +
                          " to " + std::to_string(opt.given.v[q_kmax]) +
                          " are empty (expected --kmin at most --kmax, or the file's range)");
    }
    // With --output the banner waits for the file, so that the file holds
    // the very bytes of a run that asks nothing.
    const bool to_file = !opt.output.empty();

    con.prompts.fd = opt.csv ? 2 : 1;
    if (!opt.csv)
        write_banner(con.out);
    if (!to_file)
        out_flush(con.out);

    answers a = opt.given;
    dialogue_io io;
    in_reader input;
    io.src = in_source(input);
    io.tty = isatty(0);
    io.prompt = show_prompt;
    io.complain = complain;
    io.ctx = &con;
    if (!ask_missing(io, a, err))
        return refuse(err);

    sieve_params sp;
    sp.nmin = a.v[q_nmin];
    sp.nmax = a.v[q_nmax];
    sp.kmin = odd_kmin(a.v[q_kmin]);
    sp.kmax = odd_kmax(a.v[q_kmax]);
    sp.form = opt.form;
    // The depth: by pmax, or the largest of the first count odd primes, from
    // the table or, beyond it, from the prime counter.
    const uint64_t count = opt.primes ? opt.primes : a.v[q_nprimes];
    if (opt.pmax)
        sp.pmax = largest_prime_at_most(opt.pmax);
    else if (count <= prm_size)
        sp.pmax = prm[count - 1];
    else
        sp.pmax = with_status(opt.progress,
                              "finding the largest of the first " + std::to_string(count) +
                                  " odd primes",
                              [&] { return nth_odd_prime(count, int(opt.threads)); });
    std::vector<uint64_t> start_rows;
    uint64_t start_stride = 0;
    if (carry) {
        if (sp.pmax <= from.depth)
            return refuse("quarvel: --input: the depth " + std::to_string(sp.pmax) +
                          " does not lie above the file's " + std::to_string(from.depth) +
                          " (expected --pmax or --primes past the depth the file was sieved to)");
        sp.pmin = from.depth;
    }
    const sieve_params whole = sp;
    if (opt.part)
        sp = part_params(sp, opt.part, opt.parts);
    if (carry && !read_terms_rows(opt.input, whole, sp, start_rows, start_stride, err))
        return refuse(err);
    std::vector<std::pair<uint32_t, uint64_t>> held;
    if (carry)
        hold_small(start_rows, start_stride, sp, from.depth, held);
    scan_start start{start_rows.data(), start_stride};
    const bool ranked = opt.top || opt.bottom;
    if (terms.on) {
        terms.pmax = sp.pmax;
        terms.sink.format = opt.terms_fmt;
        terms.sink.form = sp.form;
        if (carry) {
            terms.start = start_rows.data();
            terms.start_stride = start_stride;
            terms.held = std::move(held);
        }
        terms.nmin = sp.nmin;
        terms.threads = scan_threads(opt);
        terms.kmin = sp.kmin;
    }
    if (plot.on && !check_plot_size(sp, err))
        return refuse(err);

    // Every row the report takes, also those read back from a report carried
    // on or from the parts of a merge, goes to the picture.
    report_state rep;
    start_report(rep, sp, opt.csv, opt.top, opt.bottom);
    if (opt.expect) {
        // The product of the depth takes a second of processor time at 2^32;
        // it is worked out beside the scan and waited for at the first row.
        const uint64_t pmax = sp.pmax;
        const unsigned classes = sp.form == form_twin || sp.form == form_sg ? 2 : 1;
        const unsigned threads = scan_threads(opt);
        expect_in_report(rep, std::async(std::launch::async, [pmax, classes, threads] {
                                  return odd_prime_product(pmax, classes, threads);
                              }).share());
    }
    if (plot.on) {
        start_plot_run(plot, sp, opt.top);
        rep.on_row = [&plot](const report_row& w) { plot_take(plot, w); };
    }
    // The picture of a run that ends here with status 0.
    auto draw = [&](int status) {
        if (status != 0 || !plot.on || finish_plot_run(plot, false, err))
            return status;
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    };
    if (opt.merge) {
        return quit(draw(merge_run(opt, rep, con.out)));
    }

    // The header lines; a report carried on keeps those in its file.
    out_buffer head;
    if (opt.csv) {
        write_csv_header(head, opt.expect);
    } else {
        head.text = con.out.text;
        write_header(sp, head);
    }
    sieve_params todo = sp;
    bool fresh = true;  // the report starts from its header
    if (to_file) {
        resume_plan plan = open_output(opt, head.text, rep, con.out);
        if (plan.status >= 0) {
            if (plan.status == 0)
                return quit(draw(0));
            if (!plan.message.empty())
                std::fprintf(stderr, "%s\n", plan.message.c_str());
            return quit(plan.status);
        }
        if (!plan.rewrite)
            todo.nmin = plan.next_n;
        fresh = plan.rewrite;
        if (plan.ending_only) {
            // Every row is in the file: nothing to scan.
            todo.nmin = 1;
            todo.nmax = 0;
        }
    }
    con.out.text.clear();
    if (fresh)
        out_put(con.out, head.text);
    out_flush(con.out);

    progress_state prog;
    start_progress(prog, opt.progress);

    // Past the table's depth the slices of sparse primes are timed, for the
    // status line's removal rate and the forecast of --test-time.
    const bool deep = !at_table_depth(sp.pmax);
    depth_meter meter;
    uint64_t scanned_survivors = 0;
    scan_hooks hooks;
    if (deep && (prog.on || opt.test_time > 0)) {
        start_meter(meter, sp);
        hooks.slice = [&meter](const slice_work& w) { meter_slice(meter, w); };
    }
    hooks.block = [&](uint32_t n0, const uint64_t* surv, uint32_t count) {
        if (terms.on && !ranked)
            terms_prepare(terms);
        // Held from formatting to writing, so an interrupt finds every
        // finished line written.
        std::lock_guard<std::mutex> lk(io_lock);
        for (uint32_t e = 0; e < count; ++e) {
            report_exponent(rep, n0 + e, surv[e], con.out);
            scanned_survivors += surv[e];
        }
        if (terms.on && !ranked)
            terms_reported(terms);
        if (prog.same_tty && !con.out.text.empty())
            progress_clear(prog);
        out_flush(con.out);
    };
    hooks.tick = [&](const scan_progress& pr) {
        scan_progress shown = pr;
        if (hooks.slice)
            shown.removal_rate = removal_rate(meter);
        std::lock_guard<std::mutex> lk(io_lock);
        progress_tick(prog, shown);
    };
    // Ended by a signal, a run writes the ranking of what it has reported so
    // far, then its picture (the hook runs with io_lock held, so between
    // blocks).
    if (terms.on && !ranked) {
        start_terms(terms, todo.nmin == todo.nmax, todo.nmin);
        hooks.survivors = [&](uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t len) {
            terms_piece(terms, n, kc, bits, len);
        };
    }
    if (opt.top || opt.bottom || plot.on || terms.on)
        on_interrupt([&] {
            if (terms.on && !ranked)
                terms_interrupted(terms);
            if (plot.on) {
                std::string why;
                if (!finish_plot_run(plot, true, why))
                    std::fprintf(stderr, "%s\n", why.c_str());
            }
            if (!opt.top && !opt.bottom)
                return;
            out_buffer o;
            o.fd = con.out.fd;
            write_partial_rankings(rep, o);
            out_flush(o);
            if (opt.csv && rep.taken)
                std::fprintf(stderr, "quarvel: interrupted: the ranking covers n = %u to %u only\n",
                             unsigned(sp.nmin), unsigned(rep.last_n));
            else if (opt.csv)
                std::fprintf(stderr, "quarvel: interrupted before the first exponent was done: "
                                     "no ranking\n");
        });
    if (sp.nmax < sp.nmin && !opt.part)
        say_empty_range(sp);
    rank_job job;
    job.sp = todo;
    job.threads = opt.threads;
    job.plan_threads = scan_threads(opt);
    ranks_share(job);
    ranks_scan(todo, job.plan_threads, hooks, carry ? &start : nullptr);
    // The ranked exponents, in increasing n, for their candidate file.
    std::vector<uint32_t> ranked_n;
    for (const ranking* r : {&rep.top, &rep.bottom})
        for (const report_row& w : r->rows)
            ranked_n.push_back(w.n);
    std::sort(ranked_n.begin(), ranked_n.end());
    ranked_n.erase(std::unique(ranked_n.begin(), ranked_n.end()), ranked_n.end());

    // Kept to the end, so that an interrupt now finds the run finished and
    // does not work beside the exit.
    io_lock.lock();
    progress_clear(prog);
    finish_report(rep, con.out);
    out_flush(con.out);
    if (opt.test_time > 0)
        say_forecast(meter, deep, todo, scanned_survivors, opt.test_time);
    if (terms.on && ranked) {
        // Each ranked exponent sieved again, now that the ranking is known:
        // the survivors of every exponent would not fit in memory.
        io_lock.unlock();
        on_interrupt([&] { terms_interrupted(terms); });
        start_terms(terms, ranked_n.size() == 1, ranked_n.empty() ? sp.nmin : ranked_n[0]);
        for (uint32_t n : ranked_n) {
            sieve_params one = sp;
            one.nmin = one.nmax = n;
            scan_start from_n{start_rows.data() + (n - sp.nmin) * start_stride, start_stride};
            scan_hooks again;
            again.block = [&](uint32_t, const uint64_t*, uint32_t) {
                terms_prepare(terms);
                std::lock_guard<std::mutex> lk(io_lock);
                terms_reported(terms);
            };
            again.survivors = [&](uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t len) {
                terms_piece(terms, n, kc, bits, len);
            };
            run_scan(one, job.plan_threads, again, carry ? &from_n : nullptr);
        }
        io_lock.lock();
    }
    if (terms.on && !finish_terms(terms, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        ranks_end();
        return 1;
    }
    if (plot.on) {
        on_interrupt(drop_pending_plot);
        if (!finish_plot_run(plot, false, err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            ranks_end();
            return 1;
        }
    }
    ranks_end();
    return 0;
}
