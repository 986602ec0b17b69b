// Joining the CSV parts of a run (from --part, or from runs over n ranges
// of their own) into the CSV, or the ranking, that one whole run writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "report.h"

namespace quarvel {

struct merge_part {
    std::string path;
    uint32_t first = 0, last = 0;
    uint64_t rows = 0;
};

// Checks every part against the run of r (its parameters, CSV): each is a
// CSV of this run's rows, its last row scores again to itself, and together
// they cover nmin..nmax once (rows scored again on threads threads). Returns
// the parts in n order, or sets err to the message (naming the file, or the n
// range of a gap or an overlap).
std::vector<merge_part> check_parts(const std::vector<std::string>& paths, report_state& r,
                                    unsigned threads, std::string& err);

// Writes the rows of the parts, in order, through r to o: the CSV of the
// whole run with its own best and worst, or its ranking. False with err set
// when a part cannot be read again as it was checked.
bool write_merged(const std::vector<merge_part>& parts, report_state& r, out_buffer& o,
                  std::string& err);

}  // namespace quarvel
