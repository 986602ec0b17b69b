// The scan over the exponents nmin..nmax: worker threads sieve blocks of
// exponents, each block cut into tasks (slices of sparse primes, then regions
// of its k range), and the calling thread hands each block's survivor counts
// on in increasing n as soon as the block and every block before it are done.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "cut.h"
#include "factors.h"
#include "params.h"

namespace quarvel {

// How far the scan has got, for a progress display.
struct scan_progress {
    uint64_t exps_done;  // exponents handed on
    uint64_t exps_total;
    double fraction;  // of all work, weighed by the primes of each slice and
                      // the candidates of each region
    // Within the oldest unfinished block, about how far its sparse primes
    // have got (0 at the table's depth, where a block has none).
    uint64_t primes_to = 0;
    uint64_t pmax = 0;
    // Past the table's depth: candidates removed a second, lately; below 0
    // when not known.
    double removal_rate = -1;
};

// One slice of sparse primes done: its primes lo..hi against a block of
// nexp exponents and ncand candidates, in the processor seconds of the
// thread that ran it.
struct slice_work {
    uint64_t lo, hi;
    uint32_t nexp, ncand;
    double cpu_seconds;
};

struct scan_hooks {
    // The survivors of exponents n0 .. n0+count-1, in order.
    std::function<void(uint32_t n0, const uint64_t* surv, uint32_t count)> block;
    // When set, the surviving k themselves: for each exponent in increasing
    // n, before the block call that counts it, one or more pieces in
    // increasing k, each a row of bits over the odd k from kc (bit i set
    // when kc + 2i survives), ncand of them. The rows are the scan's own,
    // valid during the call.
    std::function<void(uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t ncand)> survivors;
    // When set with survivors: called once a block's pieces have all been
    // handed on, before their rows are used again, so that the rows handed
    // on since the last call, all valid until it returns, can be worked on
    // together (by several threads at once) without a copy.
    std::function<void()> survivors_done;
    // Called a few times a second while the scan waits for work to finish.
    std::function<void(const scan_progress&)> tick;
    // Called on the worker thread as each slice ends, if set.
    std::function<void(const slice_work&)> slice;
    // When set, the primes that removed k, as the sparse stage saw them
    // (factor_batch in factors.h tells what they cover): for each piece of
    // the run (exponents n0 .. n0+nexp-1, odd k from kc) once it is done,
    // before the survivors of its exponents, one or more calls with its
    // hints, in increasing e, and the primes [from, to) they cover. The
    // hints are the scan's, which the call may take (by a swap).
    std::function<void(uint32_t n0, uint32_t nexp, uint64_t kc, std::vector<factor_hint>& hints,
                       uint64_t from, uint64_t to)>
        hints;
};

// How the work is cut: the run into pieces (a job each: a block of exponents
// over one chunk of the k range), and each piece into region tasks.
struct scan_plan {
    run_cut cut;
    uint32_t region = 0;  // odd k per region
    uint32_t groups = 1;  // runs of a block's exponents, a region task each
    bool deep = false;    // primes beyond the table: jobs have sparse slices
};

scan_plan plan_scan(const sieve_params& sp, unsigned threads);

// The candidates a scan starts from, when not every odd k: for each exponent
// n of nmin..nmax, row n - nmin (at bits + (n - nmin) * stride) holds a bit
// per odd k of kmin..kmax (bit i: kmin + 2i), set for a candidate, and is
// readable one word past its last bit. They have been sieved by the primes up
// to sp.pmin already.
struct scan_start {
    const uint64_t* bits = nullptr;
    uint64_t stride = 0;
};

// Runs the scan with the given number of worker threads (at least 1), from
// every odd k or from the set start. Does nothing when nmax < nmin or
// kmax < kmin.
void run_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
              const scan_start* start = nullptr);

// The survivors of exponent n alone, on the given threads: the whole scan for
// one exponent, so that scoring one again at depth takes all the cores.
uint64_t scan_one(uint32_t n, const sieve_params& sp, unsigned threads);

// The cores this process may run on.
unsigned usable_cores();

}  // namespace quarvel
