// The --output FILE: opened for a new report, or for one to carry on.
#pragma once
#include <string>

namespace quarvel {

// For a new report the file is created or emptied. To carry one on it is
// opened for reading and writing as it is (missing: created, empty), and
// existed tells whether it was there; a report that may only be read is
// opened for reading, with read_only set, so that a finished one can still
// be found to need nothing. Returns the descriptor, or -1 with a message in
// err.
int open_report_file(const std::string& path, bool carry_on, bool& existed, bool& read_only,
                     std::string& err);

// Cuts the file to keep bytes and places the next write at its end. False
// with a message in err when the system refuses. A file that is not a
// regular one (/dev/null, a pipe) is a stream: nothing to cut.
bool keep_only(int fd, const std::string& path, unsigned long long keep, std::string& err);

}  // namespace quarvel
