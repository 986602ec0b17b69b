// The processes of a run: this one alone, or the ranks of an MPI job (built
// with -DQUARVEL_MPI=ON and started by mpirun or srun). Rank 0 asks the
// questions, reads and writes every file and writes the report; the other
// ranks only sieve the exponents that rank 0 gives them.
#pragma once
#include <cstdint>
#include <functional>

#include "quarvel/params.h"
#include "quarvel/scan.h"

namespace quarvel {

// This process's rank as the launcher tells it, before anything is
// started: 0 when not under an MPI launcher. Only rank 0 writes usage errors.
int launched_rank();

// Starts MPI when under an MPI launcher (after watch_interrupt, so that its
// threads too leave SIGINT, SIGTERM and SIGHUP to the interrupt thread).
// Returns this rank.
int ranks_start(int& argc, char**& argv);

// What rank 0 hands the others once the answers are known: a scan, or the
// status to end with.
struct rank_job {
    int32_t status = -1;  // -1: scan sp; else end with this status
    sieve_params sp;
    uint32_t threads = 0;       // threads in each rank; 0: the cores each may use
    uint32_t plan_threads = 1;  // rank 0's threads, which size the units on every rank
};

// The processes of the run: 1 without MPI. Known once ranks_start returned.
int ranks_count();

// Rank 0: tells the other ranks what to do. Call once, before ranks_scan.
void ranks_share(const rank_job& job);

// The scan of sp over every rank, threads threads in each. On rank 0 the
// hooks are called as run_scan calls them: every exponent in increasing n.
// A scan that starts from a set of candidates or hands the surviving k on
// runs on rank 0 alone: the other ranks hold neither.
void ranks_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                const scan_start* start = nullptr);

// A rank other than 0: waits for the job, does its share, and returns the
// status to end with.
int ranks_serve();

// Ends MPI, if it was started.
void ranks_end();

}  // namespace quarvel
