// The processes of a run: this one alone, or the ranks of an MPI job (built
// with -DQUARVEL_MPI=ON and started by mpirun or srun). Rank 0 asks the
// questions, reads and writes every file and writes the report; the other
// ranks only sieve the exponents that rank 0 gives them.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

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
    uint32_t plan_ranks = 0;    // the ranks that size the units; 0: those of this run
};

// What a checkpoint keeps of a scan over the ranks: how its units were
// planned (a run carried on plans them alike, whatever its ranks and
// threads), and the counts of the units come back whose lines are not yet
// out. Rank 0 changes done and next_n on its main thread with io_lock held,
// so that an interrupt finds them whole.
struct units_kept {
    uint32_t plan_nmin = 0;  // the units cut the exponents from plan_nmin on
    uint32_t plan_ranks = 1;
    uint32_t plan_threads = 1;
    uint32_t next_n = 0;  // the lines below it are out; the scan starts there
    std::map<uint64_t, std::vector<uint64_t>> done;  // unit number: a count per exponent
    // Called on rank 0's main thread between results (nothing locked):
    // writes a checkpoint when one is due.
    std::function<void()> due;
};

// The processes of the run: 1 without MPI. Known once ranks_start returned.
int ranks_count();

// Rank 0: tells the other ranks what to do. Call once, before ranks_scan.
void ranks_share(const rank_job& job);

// The scan of sp over every rank, threads threads in each. On rank 0 the
// hooks are called as run_scan calls them: every exponent in increasing n.
// A scan that starts from a set of candidates or hands the surviving k on
// runs on rank 0 alone: the other ranks hold neither. With kept, sp is the
// range the units were planned over, the scan starts at kept->next_n (a
// block's first exponent), skips the units kept->done holds and keeps it.
void ranks_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                const scan_start* start = nullptr, units_kept* kept = nullptr);

// Rank 0, for a scan it makes alone after ranks_share: the other ranks are
// told that there is nothing for them.
void ranks_alone();

// A rank other than 0: waits for the job, does its share, and returns the
// status to end with.
int ranks_serve();

// Ends MPI, if it was started.
void ranks_end();

}  // namespace quarvel
