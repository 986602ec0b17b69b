// What the engine found out about the processor it runs on, for --verbose:
// the data caches the system reports, the segment and window lengths taken
// from them, and the kernel set that runs (QUARVEL_CPU may force one).
#pragma once
#include <string>

namespace quarvel {

// One line each, ready for standard error.
std::string machine_report();

}  // namespace quarvel
