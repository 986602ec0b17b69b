// Exponents are taken in groups whose live k fit a bounded memory (most runs
// are one group); each group is sieved pass by pass, each pass from the live
// k that the one before left, into a second set of rows, so that the rows of
// the last pass done stay whole for the interrupt's checkpoint while the
// next pass runs. Only the group's last pass reports its lines.
#include "checkpoint.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "interrupt.h"
#include "quarvel/passes.h"
#include "quarvel/score.h"
#include "quarvel/units.h"
#include "unit_state.h"

namespace quarvel {

namespace {

// ORs nbits bits of src into dst from bit at on; src's bits past nbits are
// clear, and dst has a word past the bits it takes.
void or_bits(uint64_t* dst, uint64_t at, const uint64_t* src, uint64_t nbits)
{
    const uint64_t nw = (nbits + 63) / 64;
    uint64_t* d = dst + at / 64;
    const unsigned r = unsigned(at % 64);
    if (r == 0) {
        for (uint64_t i = 0; i < nw; ++i)
            d[i] |= src[i];
        return;
    }
    for (uint64_t i = 0; i < nw; ++i) {
        d[i] |= src[i] << r;
        d[i + 1] |= src[i] >> (64 - r);
    }
}

// Writes c.now unless it holds nothing new; save_mx held, and c.now stays
// as it is meanwhile.
void write_now(checkpoint_run& c)
{
    if (c.now.depth == 0 || (c.saved_depth == c.now.depth && c.saved_n0 == c.now.n0))
        return;
    using clock = std::chrono::steady_clock;
    const clock::time_point t0 = clock::now();
    const std::string bytes = encode_state(c.now, c.now.rows.data(), c.now.stride);
    const clock::time_point t1 = clock::now();
    std::string err;
    const bool ok = write_state(c.path, bytes, err);
    c.bytes = bytes.size();
    c.encode_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    c.write_ms = std::chrono::duration<double, std::milli>(clock::now() - t1).count();
    if (ok) {
        c.saved_n0 = c.now.n0;
        c.saved_depth = c.now.depth;
    } else {
        std::fprintf(stderr, "%s (the run goes on; a state saved before stays)\n", err.c_str());
    }
}

// Starts writing c.now beside the next pass. io_lock held.
void start_save(checkpoint_run& c)
{
    c.last = std::chrono::steady_clock::now();
    if (!c.saving)
        return;
    c.saver = std::thread([&c] {
        std::lock_guard<std::mutex> lk(c.save_mx);
        write_now(c);
    });
}

// Waits for the checkpoint being written, before c.now changes; with
// --verbose tells what it cost and how long the scan waited for it.
// io_lock held.
void end_save(checkpoint_run& c, uint64_t depth)
{
    if (!c.saver.joinable())
        return;
    const auto t0 = std::chrono::steady_clock::now();
    c.saver.join();
    const double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!c.verbose || c.bytes == 0)
        return;
    if (status_shown.exchange(false))
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr,
                 "quarvel: checkpoint at p = %llu: %zu bytes, encoded in %.1f ms and written "
                 "in %.1f ms beside the next pass, which waited %.2f ms for it\n",
                 (unsigned long long)depth, c.bytes, c.encode_ms, c.write_ms, waited);
    c.bytes = 0;
}

}  // namespace

std::string run_identity(const sieve_params& sp, const run_options& opt, const std::string& head)
{
    static const char* const forms[] = {"+1", "-1", "twin", "sg"};
    auto num = [](uint64_t v) { return std::to_string(v); };
    // The files whose partial text goes with the state.
    std::string files;
    if (!opt.terms.empty())
        files += "terms " + num(unsigned(opt.terms_fmt)) + " " + opt.terms + "\n";
    if (!opt.factors.empty())
        files += "factors " + opt.factors + "\n";
    return "nmin " + num(sp.nmin) + "\nnmax " + num(sp.nmax) + "\nkmin " + num(sp.kmin) +
           "\nkmax " + num(sp.kmax) + "\npmax " + num(sp.pmax) + "\npmin " + num(sp.pmin) +
           "\nform " + forms[sp.form] + "\nreport " + (opt.csv ? "csv" : "text") + "\npart " +
           num(opt.part) + "/" + num(opt.parts) + "\ntop " + num(opt.top) + "\nbottom " +
           num(opt.bottom) + "\nexpect " + num(opt.expect) + "\n" + files + head;
}

void checkpointed_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                       checkpoint_run& c)
{
    if (sp.nmax < sp.nmin || sp.kmax < sp.kmin)
        return;
    using clock = std::chrono::steady_clock;
    const uint64_t total = uint64_t(sp.nmax) - sp.nmin + 1;
    const uint64_t ncand = candidate_count(sp);
    const uint64_t stride = state_stride(ncand);
    c.last = clock::now();
    if (stride * 8 > c.group_memory) {
        // An exponent's live k alone would take more than a group may:
        // such a range runs in one pass, without checkpoints.
        run_scan(sp, threads, hooks);
        return;
    }
    std::vector<uint64_t> next;  // the rows a pass fills
    for (uint64_t n = sp.nmin; n <= sp.nmax;) {
        saved_state g;
        g.identity = c.identity;
        g.next_n = uint32_t(n);
        g.n0 = uint32_t(n);
        g.ncand = ncand;
        g.stride = stride;
        // No line is reported before the group's last pass: the files'
        // lengths now go with every state of the group.
        if (c.lengths)
            c.lengths(g);
        if (c.from.nexp && c.from.n0 <= n && n < uint64_t(c.from.n0) + c.from.nexp) {
            // Carried on: the exponents of the state whose lines are not out.
            const uint64_t skip = n - c.from.n0;
            g.nexp = uint32_t(c.from.nexp - skip);
            g.depth = c.from.depth;
            g.rows.assign(c.from.rows.begin() + long(skip * stride), c.from.rows.end());
            std::lock_guard<std::mutex> lk(c.save_mx);
            c.saved_n0 = c.from.n0 == n ? c.from.n0 : 0;
            c.saved_depth = c.from.n0 == n ? c.from.depth : 0;
            c.from = saved_state();
        } else {
            g.nexp = uint32_t(std::min<uint64_t>(
                sp.nmax - n + 1, std::max<uint64_t>(1, c.group_memory / (stride * 8))));
        }
        sieve_params gp = sp;
        gp.nmin = uint32_t(n);
        gp.nmax = uint32_t(n + g.nexp - 1);
        const std::vector<uint64_t> depths = pass_depths(gp, g.depth);
        if (g.depth == 0 && depths.size() == 1 && g.nexp == total) {
            // Too short to cut: the scan as it runs without checkpoints.
            run_scan(sp, threads, hooks);
            return;
        }
        {
            std::lock_guard<std::mutex> lk(io_lock);
            c.now = std::move(g);
        }
        const saved_state& now = c.now;
        const uint64_t before = n - sp.nmin;
        for (size_t i = 0; i < depths.size(); ++i) {
            const bool last = i + 1 == depths.size();
            sieve_params pass = gp;
            pass.pmin = now.depth;
            pass.pmax = depths[i];
            scan_hooks h;
            h.slice = hooks.slice;
            h.block = [&](uint32_t n0, const uint64_t* surv, uint32_t count) {
                if (last)
                    hooks.block(n0, surv, count);
            };
            if (last) {
                h.survivors = hooks.survivors;
                // The primes the last pass's sparse stage saw; the factor
                // search takes the earlier passes' primes as dense ones.
                h.hints = hooks.hints;
                h.survivors_done = hooks.survivors_done;
            } else {
                next.assign(uint64_t(now.nexp) * stride, 0);
                h.survivors = [&](uint32_t nn, uint64_t kc, const uint64_t* bits, uint64_t cnt) {
                    or_bits(next.data() + (nn - now.n0) * stride, (kc - sp.kmin) / 2, bits, cnt);
                };
            }
            if (hooks.tick)
                h.tick = [&](const scan_progress& pr) {
                    scan_progress all = pr;
                    all.exps_done = before + (last ? pr.exps_done : 0);
                    all.exps_total = total;
                    double share = (double(i) + pr.fraction) / double(depths.size());
                    all.fraction = (double(before) + double(now.nexp) * share) / double(total);
                    all.primes_to = std::max(pr.primes_to, now.depth);
                    all.pmax = sp.pmax;
                    hooks.tick(all);
                };
            scan_start start{now.rows.data(), stride};
            const clock::time_point t0 = clock::now();
            run_scan(pass, threads, h, now.depth ? &start : nullptr);
            if (last)
                break;
            std::lock_guard<std::mutex> lk(io_lock);
            end_save(c, c.now.depth);
            c.now.rows.swap(next);
            c.now.depth = depths[i];
            // Due now, or overdue by the end of another pass like this one.
            const clock::time_point t1 = clock::now();
            if (std::chrono::duration<double>(t1 - c.last + (t1 - t0)).count() >= c.interval)
                start_save(c);
        }
        {
            std::lock_guard<std::mutex> lk(io_lock);
            end_save(c, c.now.depth);
            c.now = saved_state();
        }
        n = uint64_t(gp.nmax) + 1;
    }
}

// --resume with a state beside the report: taken when it is whole, of this
// run, and holds the exponents from next on; else it is left as it is, with
// a word on standard error when it is not to be trusted (one that the
// report has gone past is only out of date).
namespace {

// A state that is not trusted is left for the user; the report's last whole
// line is where the run carries on.
void distrust(const checkpoint_run& ck, const std::string& why)
{
    std::fprintf(stderr,
                 "quarvel: --resume: %s: %s; not trusted: carrying on from the report's "
                 "last whole line (the state file is left as it is)\n",
                 ck.path.c_str(), why.c_str());
}

}  // namespace

void take_state(checkpoint_run& ck, uint32_t next, uint64_t ncand)
{
    if (::access(ck.path.c_str(), F_OK) != 0)
        return;
    saved_state st;
    std::string why = read_state(ck.path, ck.identity, ncand, st);
    if (why.empty() && next < st.next_n)
        why = "it says the report has lines up to n " + std::to_string(st.next_n - 1) +
              ", but the report ends before n " + std::to_string(next);
    if (!why.empty()) {
        distrust(ck, why);
        return;
    }
    if (st.n0 <= next && next - st.n0 < st.nexp)
        ck.from = std::move(st);
}

void lengths_checkpoint(checkpoint_run& c, uint32_t next_n, uint64_t ncand)
{
    if (!c.saving)
        return;
    saved_state st;
    st.identity = c.identity;
    st.next_n = st.n0 = next_n;
    st.ncand = ncand;
    if (c.lengths)
        c.lengths(st);
    std::string err;
    if (!write_state(c.path, encode_state(st, nullptr, 0), err))
        std::fprintf(stderr, "%s (the run goes on; a state saved before stays)\n", err.c_str());
}

namespace {

// Writes the units come back; io_lock held, so that they stand still.
void write_units(checkpoint_run& c)
{
    std::string err;
    if (!write_state(c.path, encode_unit_state(c.identity, c.units), err))
        std::fprintf(stderr, "%s (the run goes on; a state saved before stays)\n", err.c_str());
}

}  // namespace

void take_unit_state(checkpoint_run& ck, uint32_t next, const sieve_params& sp)
{
    units_kept st;
    std::string why = read_unit_state(ck.path, ck.identity, st);
    // Units too small for a rank's threads, or more ranks than a job has:
    // no run plans them.
    constexpr uint32_t most = 1u << 20;
    if (why.empty() &&
        (st.plan_ranks == 0 || st.plan_ranks > most || st.plan_threads == 0 ||
         st.plan_threads > most || st.plan_nmin < sp.nmin || st.plan_nmin > st.next_n))
        why = "damaged (its plan makes no sense)";
    if (why.empty() && next < st.next_n)
        why = "it says the report has lines up to n " + std::to_string(st.next_n - 1) +
              ", but the report ends before n " + std::to_string(next);
    run_cut plan;
    sieve_params planned = sp;
    planned.nmin = st.plan_nmin;
    if (why.empty()) {
        plan = plan_units(planned, st.plan_ranks, st.plan_threads);
        if ((next - st.plan_nmin) % plan.block != 0)
            why = "its units do not start at the report's next line, n " + std::to_string(next);
    }
    for (auto it = st.done.begin(); why.empty() && it != st.done.end(); ++it) {
        const uint64_t u = it->first;
        bool fits = u < plan.count();
        if (fits) {
            const cut_piece pc = piece_of(plan, planned, u);
            fits = it->second.size() == pc.nexp;
            for (uint64_t count : it->second)
                fits = fits && count <= pc.ncand;
        }
        if (!fits)
            why = "damaged (unit " + std::to_string(u) + " is not one of its plan)";
    }
    if (!why.empty()) {
        distrust(ck, why);
        return;
    }
    // Units of lines the report holds already are done with.
    st.done.erase(st.done.begin(),
                  st.done.lower_bound((next - st.plan_nmin) / plan.block * plan.nchunks));
    if (ck.verbose)
        std::fprintf(stderr,
                     "quarvel: --resume: %s: units as %u ranks of %u threads cut them, %zu of "
                     "them already sieved\n",
                     ck.path.c_str(), unsigned(st.plan_ranks), unsigned(st.plan_threads),
                     st.done.size());
    ck.units = std::move(st);
    ck.units.next_n = next;
    ck.units_from = true;
    ck.by_units = true;
}

void units_scan(const sieve_params& todo, unsigned threads, const scan_hooks& hooks,
                checkpoint_run& c, rank_job& job)
{
    units_kept& k = c.units;
    if (!c.units_from) {
        k.plan_nmin = todo.nmin;
        k.plan_ranks = uint32_t(ranks_count());
        k.plan_threads = threads;
    }
    sieve_params planned = todo;
    planned.nmin = k.plan_nmin;
    job.sp = planned;
    job.plan_ranks = k.plan_ranks;
    job.plan_threads = k.plan_threads;
    ranks_share(job);
    c.last = std::chrono::steady_clock::now();
    if (c.saving)
        k.due = [&c] {
            const auto now = std::chrono::steady_clock::now();
            if (std::chrono::duration<double>(now - c.last).count() < c.interval)
                return;
            c.last = now;
            std::lock_guard<std::mutex> lk(io_lock);
            write_units(c);
        };
    {
        std::lock_guard<std::mutex> lk(io_lock);
        k.next_n = todo.nmin;
        c.units_live = true;
    }
    ranks_scan(planned, threads, hooks, nullptr, &k);
}

bool last_checkpoint(checkpoint_run& c)
{
    if (!c.saving)
        return false;
    if (c.by_units) {
        if (c.units_live)
            write_units(c);
        return c.units_live;
    }
    std::lock_guard<std::mutex> lk(c.save_mx);
    write_now(c);
    return c.now.depth != 0;
}

}  // namespace quarvel
