// PLplot is loaded when a picture is first wanted and not when the program
// starts: its library and the dozen it needs cost every run some
// milliseconds to load, which shows in the short runs made by the thousand.
#pragma once
#include <string>

namespace quarvel {

// Loads the library (library: a name the dynamic loader looks up, or a
// path) unless it is loaded already; true when every function the drawing
// calls is there (plplot_calls.h). Otherwise false with the reason, none of
// the functions set, and a later call tries again.
bool load_plplot(const char* library, std::string& why);

// The library this build was configured with, by its name and then by the
// path it was found at.
bool load_plplot(std::string& why);

}  // namespace quarvel
