// The steps of a run up to its scan: the files checked before any question,
// the candidates carried on, the dialogue and the depth, the report begun,
// a merge of parts, the header and a report file resumed; and the one way
// out once the ranks are started.
#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogue.h"
#include "input.h"
#include "merge.h"
#include "outfile.h"
#include "part.h"
#include "partfile.h"
#include "quarvel/depth.h"
#include "quarvel/mertens.h"
#include "quarvel/score.h"
#include "quarvel/units.h"
#include "resume.h"
#include "run_files.h"
#include "unit_state.h"

namespace quarvel {

unsigned scan_threads(const run_options& opt)
{
    return opt.threads ? opt.threads : usable_cores();
}

namespace {

void show_prompt(void* ctx, const char* text)
{
    run_console& c = *static_cast<run_console*>(ctx);
    out_put(c.prompts, text, std::char_traits<char>::length(text));
    out_flush(c.prompts);
}

void complain(void*, const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Refused before the work starts: the message, and status 2 on every rank.
int refuse(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 2;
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
        if (f.option == "--plot" || f.option == "--terms" || f.option == "--factors" ||
            f.option == "--checkpoint")
            continue;  // checked as a new file, with its format, or kept by the checkpoints
        if (!check_run_file(f, err))
            return false;
        if (f.option == "--merge" && !check_report_start(f.path, csv_header_start(), true, err)) {
            err =
                "quarvel: --merge: " + f.path +
                ": line 1: not the CSV header of a run "
                "(expected the CSV parts of this run, from --part or --csv, with the same answers)";
            return false;
        }
    }
    if (opt.resume && !check_report_start(opt.output, known_report_start(opt), opt.csv, err))
        return false;
    return true;
}

// A candidate file to sieve on gives the form, the depth it was sieved
// to, and the ranges that the options leave open.
int take_input_file(run_state& run)
{
    run_options& opt = run.opt;
    terms_info& from = run.input.file;
    if (!read_terms_info(opt.input, from, run.err))
        return refuse(run.err);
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
        return refuse("quarvel: --input: the k " + std::to_string(opt.given.v[q_kmin]) + " to " +
                      std::to_string(opt.given.v[q_kmax]) +
                      " are empty (expected --kmin at most --kmax, or the file's range)");
    return -1;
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

// The lengths of the files that go with a state: the report as written so
// far, and what the exponents reported wrote to the partial files.
void set_lengths(const run_state& run, saved_state& st)
{
    struct stat sb;
    st.report_len = ::fstat(run.con.out.fd, &sb) == 0 ? uint64_t(sb.st_size) : 0;
    st.terms_len = run.terms.part.empty() ? 0 : run.terms.reported;
    st.factors_len = run.factors.part.empty() ? 0 : run.factors.reported;
}

// How a partial file stands against the length a state names: there and
// at least that long (carried on, cut back to it), or already renamed into
// place whole by a run that reported every line.
bool part_stands(const std::string& part, const std::string& target, uint64_t length,
                 bool all_reported, bool& carry)
{
    struct stat sb;
    if (::stat(part.c_str(), &sb) == 0)
        return carry = S_ISREG(sb.st_mode) && uint64_t(sb.st_size) >= length;
    carry = false;
    return errno == ENOENT && all_reported && ::stat(target.c_str(), &sb) == 0 &&
           S_ISREG(sb.st_mode) && uint64_t(sb.st_size) == length;
}

// --resume of a run whose candidate or factor file goes with its report:
// the state beside the report, when it is this run's and the partial files
// reach as far as it says, with the report cut back to the lines it
// covers. Returns why not otherwise (nothing is changed then).
std::string take_parts_state(run_state& run, saved_state& st)
{
    const run_options& opt = run.opt;
    checkpoint_run& ck = run.ck;
    if (::access(ck.path.c_str(), F_OK) != 0)
        return "there is no state " + ck.path + " beside it";
    std::string why = read_state(ck.path, ck.identity, candidate_count(run.sp), st);
    if (!why.empty())
        return ck.path + ": " + why + "; not trusted";
    struct stat sb;
    if (::stat(opt.output.c_str(), &sb) != 0 || uint64_t(sb.st_size) < st.report_len)
        return opt.output + " is shorter than its state " + ck.path + " says";
    const bool all_reported = st.next_n > run.sp.nmax;
    bool terms_carry = false, factors_carry = false;
    if (!run.terms.part.empty() && !part_stands(run.terms.part, run.terms.target.path, st.terms_len,
                                                all_reported, terms_carry))
        return "the partial candidate file " + run.terms.part + " is missing or shorter than " +
               ck.path + " says";
    if (!run.factors.part.empty() && !part_stands(run.factors.part, run.factors.target.path,
                                                  st.factors_len, all_reported, factors_carry))
        return "the partial factor file " + run.factors.part + " is missing or shorter than " +
               ck.path + " says";
    if (::truncate(opt.output.c_str(), off_t(st.report_len)) != 0)
        return "cannot cut " + opt.output +
               " back to the lines of its state: " + std::strerror(errno);
    // A file renamed into place already needs nothing more.
    if (!run.terms.part.empty()) {
        run.terms.on = terms_carry;
        run.terms.carry = terms_carry;
        run.terms.carry_len = st.terms_len;
    }
    if (!run.factors.part.empty()) {
        run.factors.on = factors_carry;
        run.factors.carry = factors_carry;
        run.factors.carry_len = st.factors_len;
    }
    return "";
}

// Whether a candidate or factor file must follow the report line by line:
// a single candidate file written as the scan goes, or a factor file.
bool follows_report(const run_state& run)
{
    return (run.terms.on && !run.terms.per_n && !run.ranked) || run.factors.on;
}

// The partial files and the state's lengths of a run whose candidate or
// factor file follows its report.
void use_parts(run_state& run)
{
    if (run.terms.on && !run.terms.per_n && !run.ranked)
        run.terms.part = part_name(run.terms.target.path);
    if (run.factors.on)
        run.factors.part = part_name(run.factors.target.path);
    run.ck.lengths = [&run](saved_state& st) { set_lengths(run, st); };
}

}  // namespace

int check_run_inputs(run_state& run)
{
    const run_options& opt = run.opt;
    if (opt.plot && !check_plot_file(opt.plot_file, run.plot.target, run.err))
        return refuse(run.err);
    if (!check_files(opt, run.err))
        return refuse(run.err);
    run.plot.on = opt.plot;
    if (!opt.terms.empty() && !check_terms(run.terms, opt.terms, run.err))
        return refuse(run.err);
    if (!opt.factors.empty() && !check_factors(run.factors, opt.factors, run.err))
        return refuse(run.err);
    run.input.on = !opt.input.empty();
    if (run.input.on)
        return take_input_file(run);
    return -1;
}

int ask_run_answers(run_state& run)
{
    const run_options& opt = run.opt;
    run_console& con = run.con;
    run.to_file = !opt.output.empty();
    con.prompts.fd = opt.csv ? 2 : 1;
    if (!opt.csv)
        write_banner(con.out);
    if (!run.to_file)
        out_flush(con.out);

    answers a = opt.given;
    dialogue_io io;
    in_reader input;
    io.src = in_source(input);
    io.tty = isatty(0);
    io.prompt = show_prompt;
    io.complain = complain;
    io.ctx = &con;
    if (!ask_missing(io, a, run.err))
        return refuse(run.err);

    sieve_params& sp = run.sp;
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
        sp.pmax =
            with_status(opt.progress,
                        "finding the largest of the first " + std::to_string(count) + " odd primes",
                        [&] { return nth_odd_prime(count, int(opt.threads)); });
    return -1;
}

int plan_run(run_state& run)
{
    const run_options& opt = run.opt;
    sieve_params& sp = run.sp;
    run_input& carry = run.input;
    if (carry.on) {
        if (sp.pmax <= carry.file.depth)
            return refuse("quarvel: --input: the depth " + std::to_string(sp.pmax) +
                          " does not lie above the file's " + std::to_string(carry.file.depth) +
                          " (expected --pmax or --primes past the depth the file was sieved to)");
        sp.pmin = carry.file.depth;
    }
    run.whole = sp;
    if (opt.part)
        sp = part_params(sp, opt.part, opt.parts);
    if (carry.on && !read_terms_rows(opt.input, run.whole, sp, carry.rows, carry.stride, run.err))
        return refuse(run.err);
    std::vector<std::pair<uint32_t, uint64_t>> held;
    if (carry.on)
        hold_small(carry.rows, carry.stride, sp, carry.file.depth, held);
    carry.start = scan_start{carry.rows.data(), carry.stride};
    run.ranked = opt.top || opt.bottom;
    terms_run& terms = run.terms;
    if (terms.on) {
        terms.pmax = sp.pmax;
        terms.sink.format = opt.terms_fmt;
        terms.sink.form = sp.form;
        if (carry.on) {
            terms.start = carry.rows.data();
            terms.start_stride = carry.stride;
            terms.held = std::move(held);
        }
        terms.nmin = sp.nmin;
        terms.threads = scan_threads(opt);
        terms.kmin = sp.kmin;
        terms.nmax = sp.nmax;
        terms.ncand = candidate_count(sp);
    }
    factors_run& factors = run.factors;
    if (factors.on && candidate_count(sp) >= (uint64_t(1) << 31))
        return refuse("quarvel: --factors: the run has " + std::to_string(candidate_count(sp)) +
                      " odd k (expected at most 2147483647 with --factors: a bit of each "
                      "exponent's k is held while its factors are found; cut the k range)");
    if (factors.on) {
        factors.sp = sp;
        factors.plo = carry.on ? carry.file.depth : prm[prm_size - 1];
        factors.threads = scan_threads(opt);
        if (carry.on) {
            factors.start = carry.rows.data();
            factors.stride = carry.stride;
        }
    }
    if (run.plot.on && !check_plot_size(sp, run.err))
        return refuse(run.err);
    return -1;
}

void start_run_report(run_state& run)
{
    const run_options& opt = run.opt;
    const sieve_params& sp = run.sp;
    // Every row the report takes, also those read back from a report carried
    // on or from the parts of a merge, goes to the picture.
    start_report(run.rep, sp, opt.csv, opt.top, opt.bottom);
    if (opt.expect) {
        // The product of the depth takes a second of processor time at 2^32;
        // it is worked out beside the scan and waited for at the first row.
        const uint64_t pmax = sp.pmax;
        const unsigned classes = sp.form == form_twin || sp.form == form_sg ? 2 : 1;
        const unsigned threads = scan_threads(opt);
        expect_in_report(run.rep, std::async(std::launch::async, [pmax, classes, threads] {
                                      return odd_prime_product(pmax, classes, threads);
                                  }).share());
    }
    if (run.plot.on) {
        start_plot_run(run.plot, sp, opt.top);
        plot_run& plot = run.plot;
        run.rep.on_row = [&plot](const report_row& w) { plot_take(plot, w); };
    }
}

int draw_run(run_state& run, int status)
{
    if (status != 0 || !run.plot.on || finish_plot_run(run.plot, false, run.err))
        return status;
    std::fprintf(stderr, "%s\n", run.err.c_str());
    return 1;
}

// --merge: the parts checked, then the whole run's CSV (or ranking) written.
int merge_run(run_state& run)
{
    const run_options& opt = run.opt;
    report_state& rep = run.rep;
    out_buffer& out = run.con.out;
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
    return draw_run(run, ok ? 0 : complain_and(1, err));
}

int write_run_head(run_state& run)
{
    const run_options& opt = run.opt;
    run_console& con = run.con;
    // The header lines; a report carried on keeps those in its file.
    out_buffer head;
    if (opt.csv) {
        write_csv_header(head, opt.expect);
    } else {
        head.text = con.out.text;
        write_header(run.sp, head);
    }
    run.todo = run.sp;
    bool fresh = true;  // the report starts from its header
    // Checkpoints inside the depth serve a report that --resume can carry
    // on: in a file, not a ranked CSV, not from --input. Under MPI the
    // ranks share the work by units, each sieved to the whole depth by one
    // rank: rank 0 keeps those come back; but a scan of one unit, or one
    // that hands the surviving k on (which runs on rank 0 alone), goes in
    // passes over the depth on rank 0, as in one process.
    checkpoint_run& ck = run.ck;
    // A report written as a stream (/dev/null, a pipe) has no state beside it.
    struct stat out_st;
    const bool regular_output =
        run.to_file && (::stat(opt.output.c_str(), &out_st) != 0 || S_ISREG(out_st.st_mode));
    const bool can_checkpoint =
        regular_output && !(opt.csv && (opt.top || opt.bottom)) && !run.input.on;
    const bool shared = ranks_count() > 1 && !((run.terms.on && !run.ranked) || run.factors.on);
    ck.saving = can_checkpoint && opt.checkpoint > 0;
    ck.interval = opt.checkpoint * 60;
    ck.verbose = opt.verbose;
    if (run.to_file) {
        if (regular_output)
            ck.path = opt.output + ".state";
        ck.identity = run_identity(run.sp, opt, head.text);
        const bool had_report = ::access(opt.output.c_str(), F_OK) == 0;
        // The candidate and factor files carry on only with a state that
        // names how far they reach: without one, the run starts over.
        const bool follows = follows_report(run);
        const bool parts = follows && can_checkpoint && (ck.saving || opt.resume);
        if (parts)
            use_parts(run);
        const bool carry_files = follows && opt.resume && had_report;
        saved_state parts_state;
        std::string no_state;
        if (carry_files)
            no_state = parts ? take_parts_state(run, parts_state) : "this run keeps no state";
        resume_plan plan = open_output(opt, head.text, run.rep, con.out);
        // A temporary that a kill left while a state was written.
        if (regular_output)
            ::unlink((ck.path + ".tmp").c_str());
        if (plan.status == 0 && carry_files && no_state.empty()) {
            // Every line is in and the report has no ending to write: the
            // files are put into place.
            plan.status = -1;
            plan.rewrite = false;
            plan.ending_only = true;
        }
        // The ranked candidate file is made at the end; a state left beside
        // a complete report says it was not finished.
        const bool ranked_terms_left =
            plan.status == 0 && run.terms.on && run.ranked && can_checkpoint &&
            ::access(ck.path.c_str(), F_OK) == 0 &&
            read_state(ck.path, ck.identity, candidate_count(run.sp), parts_state).empty();
        if (ranked_terms_left) {
            plan.status = -1;
            plan.rewrite = false;
            plan.ending_only = true;
            run.report_done = true;
        }
        if (plan.status >= 0) {
            if (plan.status == 0) {
                if (regular_output)
                    ::unlink(ck.path.c_str());
                return draw_run(run, 0);
            }
            if (!plan.message.empty())
                std::fprintf(stderr, "%s\n", plan.message.c_str());
            return plan.status;
        }
        const uint32_t next = plan.ending_only ? run.sp.nmax + 1
                              : plan.rewrite   ? run.sp.nmin
                                               : plan.next_n;
        if (carry_files && no_state.empty() && next != parts_state.next_n)
            no_state = "the report's lines end before n " + std::to_string(next) + ", not " +
                       std::to_string(parts_state.next_n) + " as " + ck.path + " says";
        if (carry_files && !no_state.empty()) {
            run.terms.carry = run.factors.carry = false;
            run.terms.on = !opt.terms.empty();
            run.factors.on = !opt.factors.empty();
            parts_state = saved_state();
        }
        // Lines that the files cannot follow are written again, from the
        // header on.
        if (carry_files && !no_state.empty() && !plan.rewrite) {
            std::fprintf(stderr,
                         "quarvel: --resume: %s; --terms and --factors carry on from a "
                         "checkpoint's state only: the run starts over from the header\n",
                         no_state.c_str());
            std::string err;
            if (!keep_only(con.out.fd, opt.output, 0, err))
                return complain_and(1, err);
            start_run_report(run);
            plan.rewrite = true;
            plan.ending_only = false;
        }
        if (!plan.rewrite)
            run.todo.nmin = plan.next_n;
        fresh = plan.rewrite;
        if (plan.ending_only) {
            // Every row is in the file: nothing to scan.
            run.todo.nmin = 1;
            run.todo.nmax = 0;
        } else if (carry_files) {
            if (parts_state.nexp && parts_state.n0 == next)
                ck.from = std::move(parts_state);
        } else if (opt.resume && had_report && can_checkpoint) {
            if (shared && is_unit_state(ck.path))
                take_unit_state(ck, run.todo.nmin, run.sp);
            else
                take_state(ck, run.todo.nmin, candidate_count(run.sp));
        } else if ((!opt.resume || !had_report) && regular_output) {
            ::unlink(ck.path.c_str());  // a new report: an old state belongs to nothing
        }
        // Units are kept when the plan has more than one (a state of
        // exponents in progress goes on in passes on rank 0).
        if (shared && !ck.units_from && !ck.from.nexp && run.todo.nmin <= run.todo.nmax)
            ck.by_units =
                plan_units(run.todo, unsigned(ranks_count()), scan_threads(opt)).count() > 1;
    }
    con.out.text.clear();
    if (fresh)
        out_put(con.out, head.text);
    out_flush(con.out);
    return -1;
}

int end_run(run_state& run, int status)
{
    if (!run.job_shared) {
        rank_job job;
        job.status = status;
        ranks_share(job);
    }
    ranks_end();
    return status;
}

}  // namespace quarvel
