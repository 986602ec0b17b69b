// The scan over the exponents nmin..nmax: worker threads sieve blocks of
// exponents, each block cut into tasks (slices of sparse primes, then regions
// of its k range), and the calling thread hands each block's survivor counts
// on in increasing n as soon as the block and every block before it are done.
#pragma once
#include <cstdint>
#include <functional>

#include "params.h"

// How far the scan has got, for a progress display.
struct scan_progress {
    uint64_t exps_done;   // exponents handed on
    uint64_t exps_total;
    double fraction;      // of all work, counted in finished tasks
    // Within the oldest unfinished block, about how far its sparse primes
    // have got (0 at the table's depth, where a block has none).
    uint64_t primes_to = 0;
    uint64_t pmax = 0;
};

struct scan_hooks {
    // The survivors of exponents n0 .. n0+count-1, in order.
    std::function<void(uint32_t n0, const uint32_t* surv, uint32_t count)> block;
    // Called a few times a second while the scan waits for work to finish.
    std::function<void(const scan_progress&)> tick;
};

// How the work is cut: exponents per block, odd k per chunk (a block covers one
// chunk of the k range), and odd k per region task within a chunk.
struct scan_plan {
    uint64_t nexp = 0;
    uint32_t ncand = 0;
    uint32_t block = 1;
    uint32_t chunk = 0;
    uint32_t nchunks = 1;
    uint32_t region = 0;
    uint64_t nblocks = 0;  // exponent blocks times chunks
    bool deep = false;     // primes beyond the table: blocks have sparse slices
};

scan_plan plan_scan(const sieve_params& sp, unsigned threads);

// Runs the scan with the given number of worker threads (at least 1). Does
// nothing when nmax < nmin or kmax < kmin.
void run_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks);

// The survivors of exponent n alone, on the given threads: the whole scan for
// one exponent, so that scoring one again at depth takes all the cores.
uint32_t scan_one(uint32_t n, const sieve_params& sp, unsigned threads);

// The cores this process may run on.
unsigned usable_cores();
