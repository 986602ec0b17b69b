// Where a deep scan may pause to save its state: depths that cut the sparse
// primes of a run into passes, each pass sieving the live k of every
// exponent by the primes between two depths. They follow from the run's
// parameters and the engine's cost model alone, never from the threads or
// the machine, so a run carried on with other threads or elsewhere meets the
// same depths.
#pragma once
#include <cstdint>
#include <vector>

#include "params.h"

namespace quarvel {

// The depths above from (0: nothing sieved yet), the last of them sp.pmax,
// at which passes over sp's exponents end; sp.pmax alone when the work left
// is too short to cut. Each pass repeats the work that does not shrink with
// the depth (the patterns, the counting, the hand-over of the k; a pass from
// nothing also the stages below the sparse primes), so passes are long
// enough to keep that within about a hundredth of the whole, yet short beside
// a checkpoint interval.
std::vector<uint64_t> pass_depths(const sieve_params& sp, uint64_t from);

}  // namespace quarvel
