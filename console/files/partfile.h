// The partial candidate or factor file of a run that saves checkpoints: kept
// beside its target under a fixed name (TARGET.part) rather than a
// temporary one, so that a run killed at any moment leaves it for --resume,
// which cuts it back to the length its state names and writes on.
#pragma once
#include <cstdint>
#include <string>

namespace quarvel {

// The partial file's name for a target.
std::string part_name(const std::string& target);

// Opens the partial file for writing at its end: carried on, cut back to
// length bytes; else made anew (an old one is unlinked first, so that a
// file it shares with the target stays as it is), with mode. -1 on failure
// (errno set).
int open_part(const std::string& part, bool carry, uint64_t length, unsigned mode);

// Puts the partial file into place as the target while keeping it under
// its own name too (a second link), for an interrupted run that --resume
// may carry on; renamed where the file system takes no second link. False
// with errno set when neither works.
bool place_part(const std::string& part, const std::string& target);

}  // namespace quarvel
