// How a run is cut into pieces: blocks of consecutive exponents, each over
// chunks of its odd k. The scan cuts its tasks this way and the ranks of an
// MPI job their units; both read a piece's exponents and k from here, and
// both weigh work by the one model below.
#pragma once
#include <cstdint>

#include "params.h"

namespace quarvel {

struct run_cut {
    uint64_t nexp = 0;     // exponents of the run
    uint64_t ncand = 0;    // odd k of the run
    uint32_t block = 1;    // exponents per block
    uint64_t chunk = 0;    // odd k per chunk (the scan's fit 32 bits, a unit's may not)
    uint64_t nchunks = 1;  // chunks per block
    uint64_t nblocks = 0;  // blocks of exponents
    uint64_t count() const { return nblocks * nchunks; }
};

// Piece u < count() (chunk u % nchunks of block u / nchunks): exponents
// n0 .. n0+nexp-1 over the odd k kc, kc+2, ..., kc+2*(ncand-1).
struct cut_piece {
    uint32_t n0 = 0;
    uint32_t nexp = 0;
    uint64_t kc = 0;
    uint64_t ncand = 0;
};

cut_piece piece_of(const run_cut& cut, const sieve_params& sp, uint64_t u);

// The cut of a run of nexp exponents over ncand odd k before its block and
// chunk are chosen: one block of one chunk.
run_cut whole_run(const sieve_params& sp);

// The work of a piece, in the units both plans count: about one per
// candidate and exponent, one per prime and exponent, and a start per prime
// that every piece pays once (64 steps' worth: its modular power and the
// set-up of its entries).
struct work_model {
    double per_exp = 0;  // the work of one exponent
    double start = 0;    // the starts of the primes, once a piece
};

inline work_model work_of(double ncand, double nprimes)
{
    return {ncand + nprimes, 64 * nprimes};
}

}  // namespace quarvel
