// The --output FILE: opened for a new report, or for one to carry on.
#pragma once
#include <string>

// For a new report the file is created or emptied. To carry one on it is
// opened for reading and writing as it is (missing: created, empty), and
// existed tells whether it was there. Returns the descriptor, or -1 with a
// message in err.
int open_report_file(const std::string& path, bool carry_on, bool& existed, std::string& err);

// Cuts the file to keep bytes and places the next write at its end. False
// with a message in err when the system refuses.
bool keep_only(int fd, const std::string& path, unsigned long long keep, std::string& err);
