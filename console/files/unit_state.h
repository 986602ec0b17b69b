// The state that rank 0 keeps of a run whose units several MPI ranks share,
// beside its report as FILE.state: the run it belongs to, how the units were
// planned, and the counts of the units come back whose lines are not yet in
// the report. A unit is sieved to the whole depth by one rank, so its counts
// are final; a run carried on plans the same units from the state and gives
// out only the others. The bytes are the same whatever the ranks, threads or
// machine that read them.
#pragma once
#include <cstdint>
#include <string>

#include "ranks.h"

namespace quarvel {

// The file's bytes: identity, the plan, the exponent below which the lines
// are out, the units held, and a check sum.
std::string encode_unit_state(const std::string& identity, const units_kept& units);

// Reads path into units. Returns "" when it is whole and belongs to the run
// identity, else why it is not to be trusted (the plan itself is checked
// against the run by the caller).
std::string read_unit_state(const std::string& path, const std::string& identity,
                            units_kept& units);

// Whether the file at path begins as a state of this kind.
bool is_unit_state(const std::string& path);

}  // namespace quarvel
