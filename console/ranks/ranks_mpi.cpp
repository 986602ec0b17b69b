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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "interrupt.h"
#include "quarvel/units.h"

namespace quarvel {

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

unsigned own_threads(uint32_t asked)
{
    return asked ? asked : usable_cores();
}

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

int ranks_count()
{
    return started ? rank_total : 1;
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

namespace {

// What rank 0 knows of another rank while the units are dealt.
struct peer {
    MPI_Request recv = MPI_REQUEST_NULL;
    std::vector<uint64_t> buf;  // unit number, then counts
    std::deque<std::pair<MPI_Request, std::vector<uint32_t>>> sends;
    unsigned owed = 0;     // units it should get once allowed
    unsigned out = 0;      // units it has and has not sent back
    bool stopped = false;  // told "no more"
};

// The ranks that size the units: those the job names, else this run's.
unsigned plan_ranks(const rank_job& job)
{
    return job.plan_ranks ? job.plan_ranks : unsigned(rank_total);
}

// Rank 0's side of a scan over the ranks: the units given out, those come
// back and not yet written (kept for the checkpoints when asked), and the
// hooks the exponents go to.
struct dealer {
    const sieve_params& sp;
    const scan_hooks& hooks;
    run_cut pl;
    uint64_t nunits = 0;
    // Units are given out at most this far past the first one not yet
    // written, which bounds the counts held here while a slow rank
    // finishes an early one.
    uint64_t ahead = 0;
    uint64_t next_unit = 0, next_block = 0, units_in = 0, exps_done = 0;
    uint64_t first_block = 0;  // where a scan carried on starts
    std::map<uint64_t, std::vector<uint64_t>> own_done;
    std::map<uint64_t, std::vector<uint64_t>>& done;  // units in, not yet written
    units_kept* kept;
    std::vector<peer> peers;
    std::vector<uint64_t> sums;
    double inner = 0;  // the share done of rank 0's unit in hand
    std::chrono::steady_clock::time_point last_tick;

    dealer(const sieve_params& whole, const scan_hooks& to, unsigned ranks, units_kept* keep)
        : sp(whole), hooks(to),
          pl(plan_units(whole, plan_ranks(shared_job), shared_job.plan_threads)),
          nunits(pl.count()), ahead(64 * uint64_t(ranks)), done(keep ? keep->done : own_done),
          kept(keep), peers(ranks)
    {}
};

// The next unit to give out, past those a state carried on holds.
uint64_t deal_next(dealer& d)
{
    const uint64_t u = d.next_unit++;
    while (d.next_unit < d.nunits && d.done.count(d.next_unit))
        ++d.next_unit;
    return u;
}

// A scan carried on starts at kept->next_n with the units held beyond it;
// those of lines already out are dropped.
void start_from_kept(dealer& d)
{
    if (!d.kept)
        return;
    d.next_block = d.first_block = (uint64_t(d.kept->next_n) - d.sp.nmin) / d.pl.block;
    d.next_unit = d.next_block * d.pl.nchunks;
    {
        std::lock_guard<std::mutex> lk(io_lock);
        d.done.erase(d.done.begin(), d.done.lower_bound(d.next_unit));
        d.units_in = d.done.size();
    }
    while (d.next_unit < d.nunits && d.done.count(d.next_unit))
        ++d.next_unit;
}

// The exponents of unit u: a whole block, or what is left of the last.
uint32_t unit_exps(const dealer& d, uint64_t u)
{
    uint64_t b = u / d.pl.nchunks;
    return uint32_t(std::min<uint64_t>(d.pl.block, d.pl.nexp - b * d.pl.block));
}

void post_receive(dealer& d, unsigned r)
{
    peer& p = d.peers[r];
    p.buf.assign(1 + size_t(d.pl.block), 0);
    MPI_Irecv(p.buf.data(), int(p.buf.size()), MPI_UINT64_T, int(r), tag_counts, MPI_COMM_WORLD,
              &p.recv);
}

// A receive stays posted for each rank while it holds units.
void send_unit(dealer& d, unsigned r, uint64_t u)
{
    peer& p = d.peers[r];
    if (u != no_unit && p.out++ == 0)
        post_receive(d, r);
    p.sends.emplace_back(MPI_REQUEST_NULL, std::vector<uint32_t>{uint32_t(u), uint32_t(u >> 32)});
    MPI_Isend(p.sends.back().second.data(), 2, MPI_UINT32_T, int(r), tag_unit, MPI_COMM_WORLD,
              &p.sends.back().first);
    if (u == no_unit)
        p.stopped = true;
}

// Gives r what it is owed, as far as the bound allows.
void serve(dealer& d, unsigned r)
{
    peer& p = d.peers[r];
    while (p.owed && !p.stopped) {
        if (d.next_unit >= d.nunits) {
            send_unit(d, r, no_unit);
        } else if (d.next_unit < d.next_block * d.pl.nchunks + d.ahead) {
            send_unit(d, r, deal_next(d));
        } else {
            break;
        }
        --p.owed;
    }
}

void tick(const dealer& d)
{
    const uint64_t first_unit = d.first_block * d.pl.nchunks;
    if (d.hooks.tick)
        d.hooks.tick({d.exps_done, d.pl.nexp - d.first_block * d.pl.block,
                      (double(d.units_in) + d.inner) / double(d.nunits - first_unit)});
}

// The results that have come from rank r, and its sends that are out.
void take_from(dealer& d, unsigned r)
{
    peer& p = d.peers[r];
    int in = 0;
    while (p.recv != MPI_REQUEST_NULL && (MPI_Test(&p.recv, &in, MPI_STATUS_IGNORE), in)) {
        uint64_t u = p.buf[0];
        {
            std::lock_guard<std::mutex> lk(io_lock);
            d.done[u].assign(p.buf.begin() + 1, p.buf.begin() + 1 + unit_exps(d, u));
        }
        ++d.units_in;
        ++p.owed;
        if (--p.out > 0)
            post_receive(d, r);
    }
    while (!p.sends.empty() && (MPI_Test(&p.sends.front().first, &in, MPI_STATUS_IGNORE), in))
        p.sends.pop_front();
}

// Every run of exponents whose pieces are all in, summed and written.
void write_ready_blocks(dealer& d)
{
    while (d.next_block < d.pl.nblocks) {
        uint64_t first = d.next_block * d.pl.nchunks;
        bool all = true;
        for (uint64_t j = 0; j < d.pl.nchunks && all; ++j)
            all = d.done.count(first + j) != 0;
        if (!all)
            break;
        uint32_t cnt = unit_exps(d, first);
        std::fill(d.sums.begin(), d.sums.begin() + cnt, uint64_t(0));
        auto it = d.done.find(first);
        for (uint64_t j = 0; j < d.pl.nchunks; ++j, ++it)
            for (uint32_t e = 0; e < cnt; ++e)
                d.sums[e] += it->second[e];
        d.hooks.block(uint32_t(d.sp.nmin + d.next_block * d.pl.block), d.sums.data(), cnt);
        d.exps_done += cnt;
        std::lock_guard<std::mutex> lk(io_lock);
        d.done.erase(d.done.find(first), it);
        ++d.next_block;
        if (d.kept)
            d.kept->next_n = uint32_t(d.sp.nmin + d.next_block * d.pl.block);
    }
}

// Takes the results that have come, gives out more units, and writes
// every run of exponents whose pieces are all in.
void take(dealer& d)
{
    const unsigned ranks = unsigned(d.peers.size());
    for (unsigned r = 1; r < ranks; ++r)
        take_from(d, r);
    write_ready_blocks(d);
    for (unsigned r = 1; r < ranks; ++r)
        serve(d, r);
    if (d.kept && d.kept->due)
        d.kept->due();
}

void wait_a_little(dealer& d)
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (std::chrono::steady_clock::now() - d.last_tick > std::chrono::milliseconds(100)) {
        d.last_tick = std::chrono::steady_clock::now();
        tick(d);
    }
}

// Rank 0 computes units of its own while the bound allows, answering the
// other ranks in between.
void compute_own_units(dealer& d, unsigned threads)
{
    std::vector<uint64_t> own;
    for (;;) {
        take(d);
        if (d.next_unit >= d.nunits)
            break;
        if (d.next_unit >= d.next_block * d.pl.nchunks + d.ahead) {
            wait_a_little(d);
            continue;
        }
        uint64_t u = deal_next(d);
        // The unit's progress ticks (after each of its blocks, and a few
        // times a second) are the moments to answer the other ranks.
        compute_unit(d.sp, d.pl, u, threads, own, [&d](double f) {
            d.inner = f;
            take(d);
            tick(d);
        });
        d.inner = 0;
        {
            std::lock_guard<std::mutex> lk(io_lock);
            d.done[u] = std::move(own);
        }
        ++d.units_in;
    }
}

// The rest comes from the others; then every one is told to stop.
void wait_for_peers(dealer& d)
{
    for (;;) {
        take(d);
        bool all_stopped = true;
        for (size_t r = 1; r < d.peers.size(); ++r)
            all_stopped =
                all_stopped && d.peers[r].stopped && !d.peers[r].out && d.peers[r].sends.empty();
        if (d.next_block >= d.pl.nblocks && all_stopped)
            break;
        wait_a_little(d);
    }
}

// The other ranks hold neither the start set nor the surviving k: they are
// told to stop, and rank 0 scans alone.
void scan_alone(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                const scan_start* start)
{
    ranks_alone();
    run_scan(sp, threads, hooks, start);
}

}  // namespace

void ranks_alone()
{
    if (!started)
        return;
    const uint32_t none[2] = {uint32_t(no_unit), uint32_t(no_unit >> 32)};
    for (int r = 1; r < rank_total; ++r)
        MPI_Send(none, 2, MPI_UINT32_T, r, tag_unit, MPI_COMM_WORLD);
}

void ranks_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                const scan_start* start, units_kept* kept)
{
    if (!started || rank_total == 1) {
        run_scan(sp, threads, hooks, start);
        return;
    }
    if (start || hooks.survivors) {
        scan_alone(sp, threads, hooks, start);
        return;
    }
    const unsigned ranks = unsigned(rank_total);
    dealer d(sp, hooks, ranks, kept);
    start_from_kept(d);
    for (unsigned r = 1; r < ranks; ++r) {
        d.peers[r].owed = 2;
        serve(d, r);
    }
    d.sums.resize(d.pl.block);
    d.last_tick = std::chrono::steady_clock::now();
    compute_own_units(d, threads);
    wait_for_peers(d);
    tick(d);
}

int ranks_serve()
{
    share_job(shared_job);
    const rank_job& job = shared_job;
    if (job.status >= 0) {
        ranks_end();
        return job.status;
    }
    // A signal through mpirun reaches every rank at once, and mpirun ends
    // the job when the first rank ends: this one waits a moment before it
    // does, so that rank 0 has written its last lines and saved its state.
    on_interrupt([] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
    run_cut pl = plan_units(job.sp, plan_ranks(job), job.plan_threads);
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

}  // namespace quarvel
