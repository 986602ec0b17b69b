// How a scan is cut into units for the ranks of an MPI job: runs of
// exponents, or, for a few long exponents, pieces of the k range whose
// survivor counts are summed. Every rank computes the same plan from the
// same parameters; rank 0 hands the units out in order as ranks ask for
// them (ranks_mpi.cpp).
#pragma once
#include <cstdint>

#include "params.h"

struct unit_plan {
    uint64_t nexp = 0;
    uint32_t ncand = 0;
    uint32_t block = 1;    // exponents per unit
    uint32_t chunk = 0;    // odd k per unit
    uint32_t nchunks = 1;  // units per run of exponents
    uint64_t nblocks = 0;
    uint64_t count() const { return nblocks * nchunks; }
};

// threads: the threads of one rank (rank 0's, the same number everywhere).
unit_plan plan_units(const sieve_params& sp, unsigned ranks, unsigned threads);

// The parameters of unit u: its exponents and its k piece.
sieve_params unit_params(const sieve_params& sp, const unit_plan& pl, uint64_t u);
