// How a scan is cut into units for the ranks of an MPI job: runs of
// exponents, or, for a few long exponents, pieces of the k range whose
// survivor counts are summed. Every rank computes the same plan from the
// same parameters; rank 0 hands the units out in order as ranks ask for
// them (ranks_mpi.cpp).
#pragma once
#include <cstdint>

#include "cut.h"
#include "params.h"

namespace quarvel {

// A unit is a piece of the cut: block exponents by chunk odd k.
// threads: the threads of one rank (rank 0's, the same number everywhere).
run_cut plan_units(const sieve_params& sp, unsigned ranks, unsigned threads);

// The parameters of unit u: its exponents and its k piece.
sieve_params unit_params(const sieve_params& sp, const run_cut& pl, uint64_t u);

}  // namespace quarvel
