// A file the run will make when it ends (a candidate or factor file): judged
// before any work starts, by the rules of --plot, and written beside itself
// under a temporary name that is renamed into place, so that a failure never
// leaves half a file or loses an older one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarvel {

struct new_file {
    std::string path;      // where it goes: through a symbolic link, its target
    unsigned mode = 0644;  // what a new file gets under the umask
};

// False with a message naming the option and the file when the file is a
// folder or not a regular file, cannot be written, or its folder is missing
// or takes no new file.
bool check_new_file(const char* option, const std::string& file, new_file& f, std::string& err);

// A temporary file beside path, open for writing; -1 on failure (errno set).
int make_temp_beside(const std::string& path, std::string& tmp);

// Ends a temporary file written beside path: synced first (with sync), so
// that a crash leaves the old file or the new one, then closed and renamed
// into place. Where written is false or a step fails, the temporary is
// closed and removed instead. Returns why a step failed, or nothing.
std::string close_temp_into(int fd, const std::string& tmp, const std::string& path, bool written,
                            bool sync);

// Writes the bytes whole, again where a write was cut short or
// interrupted: 0, or the errno of the failure; the bytes written are added
// to count.
int write_all(int fd, const char* at, size_t left, uint64_t& count);

}  // namespace quarvel
