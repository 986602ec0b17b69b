// Standard output without a stdio buffer: text is collected and handed to
// write(2) in pieces that end at a line end, so that no finished line waits in
// a buffer and an interrupted program never leaves half a line.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

namespace quarvel {

struct out_buffer {
    int fd = 1;
    std::string text;
    int piece = 0;      // largest write; found from the descriptor on first use
    bool file = false;  // the descriptor is a regular file
};

// Held during each write(2) to a regular file, so that an interrupt can wait
// for a write in progress to end, however long it takes, and keep any other
// from starting.
extern std::mutex file_write_lock;

// Appends; nothing is written until out_flush.
inline void out_put(out_buffer& o, const char* s, size_t n)
{
    o.text.append(s, n);
}
inline void out_put(out_buffer& o, const std::string& s)
{
    o.text += s;
}

// Writes everything collected. A failed write is reported on standard error
// and ends the program with status 1, a regular file first taken back to the
// end of its last whole line where that is safe; a reader that went away
// ends it quietly.
void out_flush(out_buffer& o);

// The name that a message about a failed write of fd gives it (the --output
// file), instead of "standard output".
void name_output(int fd, const std::string& name);

// Ends the program after a failed write of fd, with the reason from errno.
[[noreturn]] void write_failed(int fd, int err);

}  // namespace quarvel
