// The scan over the ranks of an MPI job. Every rank cuts the run into the
// same units (units.h); rank 0 gives them out in order, two ahead to each
// other rank so that none waits for the next, and one more for each result
// that comes back, and computes units of its own in between. Each unit runs
// with run_scan and the rank's threads. Rank 0 sums the k pieces of an
// exponent and hands every run of exponents to the hooks in increasing n, so
// the report is the one a single process writes; a rank that is slower (a
// busier machine) simply gets fewer units. All MPI calls are made from the
// main thread of each rank.
#include "ranks.h"

#include <mpi.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "quarvel/units.h"

namespace {

bool started = false;
int rank_id = 0;
int rank_total = 1;

const char* const rank_vars[] = {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"};

// Waits for a request, sleeping between tests: a rank that waits should
// not take a core from the threads that sieve.
void wait_idle(MPI_Request& req)
{
    for (;;) {
        int done = 0;
        MPI_Test(&req, &done, MPI_STATUS_IGNORE);
        if (done)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void share_job(rank_job& job)
{
    MPI_Request req;
    MPI_Ibcast(&job, int(sizeof job), MPI_BYTE, 0, MPI_COMM_WORLD, &req);
    wait_idle(req);
}

// The counts of unit u, one per exponent, from run_scan with the rank's
// threads.
void compute_unit(const sieve_params& sp, const run_cut& pl, uint64_t u, unsigned threads,
                  std::vector<uint64_t>& counts, const std::function<void(double)>& tick)
{
    sieve_params up = unit_params(sp, pl, u);
    counts.assign(uint64_t(up.nmax) - up.nmin + 1, 0);
    scan_hooks h;
    h.block = [&](uint32_t n0, const uint64_t* surv, uint32_t count) {
        for (uint32_t e = 0; e < count; ++e)
            counts[n0 - up.nmin + e] = surv[e];
    };
    if (tick)
        h.tick = [&](const scan_progress& pr) { tick(pr.fraction); };
    run_scan(up, threads, h);
}

unsigned own_threads(uint32_t asked) { return asked ? asked : usable_cores(); }

rank_job shared_job;

}  // namespace

int launched_rank()
{
    for (const char* v : rank_vars)
        if (const char* s = std::getenv(v))
            return std::atoi(s);
    return 0;
}

int ranks_start(int& argc, char**& argv)
{
    bool launched = false;
    for (const char* v : rank_vars)
        launched = launched || std::getenv(v) != nullptr;
    if (!launched)
        return 0;  // not under a launcher: one process, as the plain build
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    started = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_id);
    MPI_Comm_size(MPI_COMM_WORLD, &rank_total);
    return rank_id;
}

void ranks_share(const rank_job& job)
{
    if (!started)
        return;
    shared_job = job;
    share_job(shared_job);
}

// Messages: rank 0 sends a rank the number of a unit to do (tag_unit, two
// 32-bit words; all ones for "no more"), the rank sends back the unit's
// number and its counts (tag_counts), 64-bit words: a unit's k piece may
// pass 2^32 candidates.
constexpr int tag_unit = 1, tag_counts = 0;
constexpr uint64_t no_unit = ~uint64_t(0);

void ranks_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                const scan_start* start)
{
    if (!started || rank_total == 1) {
        run_scan(sp, threads, hooks, start);
        return;
    }
    if (start || hooks.survivors) {
        const uint32_t none[2] = {uint32_t(no_unit), uint32_t(no_unit >> 32)};
        for (int r = 1; r < rank_total; ++r)
            MPI_Send(none, 2, MPI_UINT32_T, r, tag_unit, MPI_COMM_WORLD);
        run_scan(sp, threads, hooks, start);
        return;
    }
    const unsigned ranks = unsigned(rank_total);
    const run_cut pl = plan_units(sp, ranks, shared_job.plan_threads);
    const uint64_t nunits = pl.count();
    auto unit_exps = [&](uint64_t u) {
        uint64_t b = u / pl.nchunks;
        return uint32_t(std::min<uint64_t>(pl.block, pl.nexp - b * pl.block));
    };
    // Units are given out at most this far past the first one not yet
    // written, which bounds the counts held here while a slow rank
    // finishes an early one.
    const uint64_t ahead = 64 * uint64_t(ranks);
    uint64_t next_unit = 0, next_block = 0, units_in = 0, exps_done = 0;
    std::map<uint64_t, std::vector<uint64_t>> done;  // units in, not yet written

    struct peer {
        MPI_Request recv = MPI_REQUEST_NULL;
        std::vector<uint64_t> buf;       // unit number, then counts
        std::deque<std::pair<MPI_Request, std::vector<uint32_t>>> sends;
        unsigned owed = 0;               // units it should get once allowed
        unsigned out = 0;                // units it has and has not sent back
        bool stopped = false;            // told "no more"
    };
    std::vector<peer> peers(ranks);
    auto post = [&](unsigned r) {
        peer& p = peers[r];
        p.buf.assign(1 + size_t(pl.block), 0);
        MPI_Irecv(p.buf.data(), int(p.buf.size()), MPI_UINT64_T, int(r), tag_counts,
                  MPI_COMM_WORLD, &p.recv);
    };
    // A receive stays posted for each rank while it holds units.
    auto send_unit = [&](unsigned r, uint64_t u) {
        peer& p = peers[r];
        if (u != no_unit && p.out++ == 0)
            post(r);
        p.sends.emplace_back(MPI_REQUEST_NULL,
                             std::vector<uint32_t>{uint32_t(u), uint32_t(u >> 32)});
        MPI_Isend(p.sends.back().second.data(), 2, MPI_UINT32_T, int(r), tag_unit,
                  MPI_COMM_WORLD, &p.sends.back().first);
        if (u == no_unit)
            p.stopped = true;
    };
    // Gives r what it is owed, as far as the bound allows.
    auto serve = [&](unsigned r) {
        peer& p = peers[r];
        while (p.owed && !p.stopped) {
            if (next_unit >= nunits) {
                send_unit(r, no_unit);
            } else if (next_unit < next_block * pl.nchunks + ahead) {
                send_unit(r, next_unit++);
            } else {
                break;
            }
            --p.owed;
        }
    };
    for (unsigned r = 1; r < ranks; ++r) {
        peers[r].owed = 2;
        serve(r);
    }

    double inner = 0;  // the share done of rank 0's unit in hand
    auto tick = [&] {
        if (hooks.tick)
            hooks.tick({exps_done, pl.nexp, (double(units_in) + inner) / double(nunits)});
    };
    std::vector<uint64_t> sums(pl.block);
    // Takes the results that have come, gives out more units, and writes
    // every run of exponents whose pieces are all in.
    auto take = [&] {
        for (unsigned r = 1; r < ranks; ++r) {
            peer& p = peers[r];
            int in = 0;
            while (p.recv != MPI_REQUEST_NULL &&
                   (MPI_Test(&p.recv, &in, MPI_STATUS_IGNORE), in)) {
                uint64_t u = p.buf[0];
                done[u].assign(p.buf.begin() + 1, p.buf.begin() + 1 + unit_exps(u));
                ++units_in;
                ++p.owed;
                if (--p.out > 0)
                    post(r);
            }
            while (!p.sends.empty() &&
                   (MPI_Test(&p.sends.front().first, &in, MPI_STATUS_IGNORE), in))
                p.sends.pop_front();
        }
        while (next_block < pl.nblocks) {
            uint64_t first = next_block * pl.nchunks;
            bool all = true;
            for (uint64_t j = 0; j < pl.nchunks && all; ++j)
                all = done.count(first + j) != 0;
            if (!all)
                break;
            uint32_t cnt = unit_exps(first);
            std::fill(sums.begin(), sums.begin() + cnt, uint64_t(0));
            auto it = done.find(first);
            for (uint64_t j = 0; j < pl.nchunks; ++j, it = done.erase(it))
                for (uint32_t e = 0; e < cnt; ++e)
                    sums[e] += it->second[e];
            hooks.block(uint32_t(sp.nmin + next_block * pl.block), sums.data(), cnt);
            exps_done += cnt;
            ++next_block;
        }
        for (unsigned r = 1; r < ranks; ++r)
            serve(r);
    };
    auto last_tick = std::chrono::steady_clock::now();
    auto wait_a_little = [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (std::chrono::steady_clock::now() - last_tick > std::chrono::milliseconds(100)) {
            last_tick = std::chrono::steady_clock::now();
            tick();
        }
    };

    std::vector<uint64_t> own;
    for (;;) {
        take();
        if (next_unit >= nunits)
            break;
        if (next_unit >= next_block * pl.nchunks + ahead) {
            wait_a_little();
            continue;
        }
        uint64_t u = next_unit++;
        // The unit's progress ticks (after each of its blocks, and a few
        // times a second) are the moments to answer the other ranks.
        compute_unit(sp, pl, u, threads, own, [&](double f) {
            inner = f;
            take();
            tick();
        });
        inner = 0;
        done[u] = std::move(own);
        ++units_in;
    }
    // The rest comes from the others; then every one is told to stop.
    for (;;) {
        take();
        bool all_stopped = true;
        for (unsigned r = 1; r < ranks; ++r)
            all_stopped = all_stopped && peers[r].stopped && !peers[r].out &&
                          peers[r].sends.empty();
        if (next_block >= pl.nblocks && all_stopped)
            break;
        wait_a_little();
    }
    tick();
}

int ranks_serve()
{
    share_job(shared_job);
    const rank_job& job = shared_job;
    if (job.status >= 0) {
        ranks_end();
        return job.status;
    }
    const unsigned ranks = unsigned(rank_total);
    run_cut pl = plan_units(job.sp, ranks, job.plan_threads);
    unsigned threads = own_threads(job.threads);
    std::deque<uint64_t> todo;
    uint32_t word[2];
    MPI_Request next;
    auto listen = [&] { MPI_Irecv(word, 2, MPI_UINT32_T, 0, tag_unit, MPI_COMM_WORLD, &next); };
    auto heard = [&] {
        todo.push_back(word[0] | uint64_t(word[1]) << 32);
        if (todo.back() != no_unit)
            listen();
    };
    listen();
    // A result in flight, with its buffer; the next is sent once it is out.
    MPI_Request sending = MPI_REQUEST_NULL;
    std::vector<uint64_t> out, counts;
    for (;;) {
        int in = 0;
        while (todo.empty() || todo.back() != no_unit) {
            if (todo.empty())
                wait_idle(next);
            else if (MPI_Test(&next, &in, MPI_STATUS_IGNORE), !in)
                break;
            heard();
        }
        uint64_t u = todo.front();
        todo.pop_front();
        if (u == no_unit)
            break;
        compute_unit(job.sp, pl, u, threads, counts, nullptr);
        wait_idle(sending);
        out.assign({u});
        out.insert(out.end(), counts.begin(), counts.end());
        MPI_Isend(out.data(), int(out.size()), MPI_UINT64_T, 0, tag_counts, MPI_COMM_WORLD,
                  &sending);
    }
    wait_idle(sending);
    ranks_end();
    return 0;
}

void ranks_end()
{
    if (started) {
        started = false;
        MPI_Finalize();
    }
}
