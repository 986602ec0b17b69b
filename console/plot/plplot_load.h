// PLplot is loaded when a picture is first wanted and not when the program
// starts: its library and the dozen it needs cost every run some
// milliseconds to load, which shows in the short runs made by the thousand.
#pragma once
#include <string>

namespace quarvel {

// Loads the library (library: a name the dynamic loader looks up, or a
// path); true when every function the drawing calls is there
// (plplot_calls.h), which then calls it. Otherwise false with the reason,
// and none of the functions set.
bool load_plplot(const char* library, std::string& why);

// The library this build was configured with, by its name and then by the
// path it was found at, unless it is loaded already.
bool load_plplot(std::string& why);

}  // namespace quarvel
