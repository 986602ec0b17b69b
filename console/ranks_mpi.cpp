// The scan over the ranks of an MPI job. Every rank cuts the run into the
// same units (units.h) and computes its own, unit u on rank u mod R, each
// with run_scan and the rank's threads. The others send each unit's counts
// to rank 0 as soon as it is done and go on; rank 0 computes its own units
// between taking the others' in order, sums the k pieces of an exponent and
// hands every run of exponents to the hooks in increasing n, so the report
// is the one a single process writes. All MPI calls are made from the main
// thread of each rank.
#include "ranks.h"

#include <mpi.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "units.h"

namespace {

bool started = false;
int rank_id = 0;
int rank_total = 1;

const char* const rank_vars[] = {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"};

// Waits for a request, sleeping between tests: a rank that waits should
// not take a core from the threads that sieve.
void wait_idle(MPI_Request& req, const std::function<void()>& tick = nullptr)
{
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        int done = 0;
        MPI_Test(&req, &done, MPI_STATUS_IGNORE);
        if (done)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (tick && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
            last = std::chrono::steady_clock::now();
            tick();
        }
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
void compute_unit(const sieve_params& sp, const unit_plan& pl, uint64_t u, unsigned threads,
                  std::vector<uint32_t>& counts, const std::function<void(double)>& tick)
{
    sieve_params up = unit_params(sp, pl, u);
    counts.assign(uint64_t(up.nmax) - up.nmin + 1, 0);
    scan_hooks h;
    h.block = [&](uint32_t n0, const uint32_t* surv, uint32_t count) {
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

void ranks_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks)
{
    if (!started || rank_total == 1) {
        run_scan(sp, threads, hooks);
        return;
    }
    const unsigned ranks = unsigned(rank_total);
    unit_plan pl = plan_units(sp, ranks, shared_job.plan_threads);
    if (pl.count() == 0)
        return;
    std::vector<uint32_t> sums(pl.block), piece;
    uint64_t units_done = 0, exps_done = 0;
    auto tick = [&](double inner) {
        if (hooks.tick)
            hooks.tick({exps_done, pl.nexp, (double(units_done) + inner) / double(pl.count())});
    };
    for (uint64_t b = 0; b < pl.nblocks; ++b) {
        uint32_t n0 = uint32_t(sp.nmin + b * pl.block);
        uint32_t cnt = uint32_t(std::min<uint64_t>(pl.block, pl.nexp - b * pl.block));
        std::fill(sums.begin(), sums.begin() + cnt, 0u);
        for (uint32_t j = 0; j < pl.nchunks; ++j) {
            uint64_t u = b * pl.nchunks + j;
            int owner = int(u % ranks);
            if (owner == 0) {
                compute_unit(sp, pl, u, threads, piece, tick);
            } else {
                piece.assign(cnt, 0);
                MPI_Request req;
                MPI_Irecv(piece.data(), int(cnt), MPI_UINT32_T, owner, 0, MPI_COMM_WORLD, &req);
                wait_idle(req, [&] { tick(0); });
            }
            for (uint32_t e = 0; e < cnt; ++e)
                sums[e] += piece[e];
            ++units_done;
        }
        hooks.block(n0, sums.data(), cnt);
        exps_done += cnt;
        tick(0);
    }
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
    unit_plan pl = plan_units(job.sp, ranks, job.plan_threads);
    unsigned threads = own_threads(job.threads);
    // Sends in flight, each with its counts; a rank far ahead of rank 0
    // waits for its oldest send rather than pile up memory.
    struct sending {
        MPI_Request req;
        std::vector<uint32_t> counts;
    };
    std::deque<sending> flight;
    for (uint64_t u = uint64_t(rank_id); u < pl.count(); u += ranks) {
        flight.emplace_back();
        compute_unit(job.sp, pl, u, threads, flight.back().counts, nullptr);
        sending& s = flight.back();
        MPI_Isend(s.counts.data(), int(s.counts.size()), MPI_UINT32_T, 0, 0, MPI_COMM_WORLD,
                  &s.req);
        while (!flight.empty()) {
            int done = 0;
            MPI_Test(&flight.front().req, &done, MPI_STATUS_IGNORE);
            if (!done) {
                if (flight.size() <= 32)
                    break;
                wait_idle(flight.front().req);
            }
            flight.pop_front();
        }
    }
    for (sending& s : flight)
        wait_idle(s.req);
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
