// Writes to a pipe or terminal go out in pieces of at most PIPE_BUF bytes,
// each ending at a line end where the text allows: the kernel writes such a
// piece to a pipe whole or not at all, so a kill between two writes (or
// while one is blocked) leaves only whole lines behind. A regular file never
// blocks, and the interrupt waits for a write in progress, so it takes the
// whole text in one write: a million short lines cost few system calls.
#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static int named_fd = -1;
static std::string named;

void name_output(int fd, const std::string& name)
{
    named_fd = fd;
    named = name;
}

[[noreturn]] void write_failed(int fd, int err)
{
    if (err == EPIPE)
        std::_Exit(141);  // the reader went away: end quietly, as a shell pipeline expects
    const char* what = fd == named_fd ? named.c_str() : fd == 1 ? "standard output" : "standard error";
    std::fprintf(stderr, "quarvel: cannot write %s: %s\n", what, std::strerror(err));
    std::_Exit(1);
}

static void write_all(int fd, const char* s, size_t n)
{
    while (n > 0) {
        ssize_t r = ::write(fd, s, n);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            write_failed(fd, errno);
        }
        if (r == 0)
            write_failed(fd, EIO);
        s += r;
        n -= size_t(r);
    }
}

void out_flush(out_buffer& o)
{
    if (o.piece == 0) {
        struct stat st;
        bool file = fstat(o.fd, &st) == 0 && S_ISREG(st.st_mode);
        o.piece = file ? INT_MAX : PIPE_BUF;
    }
    const char* s = o.text.data();
    size_t n = o.text.size();
    const size_t piece = size_t(o.piece);
    while (n > 0) {
        size_t len = n;
        if (len > piece) {
            len = piece;
            while (len > 0 && s[len - 1] != '\n')
                --len;
            if (len == 0)
                len = piece;  // a line longer than a piece: no better cut
        }
        write_all(o.fd, s, len);
        s += len;
        n -= len;
    }
    o.text.clear();
}
