// Writes to a pipe or terminal go out in pieces of at most PIPE_BUF bytes,
// each ending at a line end where the text allows: the kernel writes such a
// piece to a pipe whole or not at all, so a kill between two writes (or
// while one is blocked) leaves only whole lines behind. A descriptor left
// non-blocking by the parent is waited for with poll; a piece still goes out
// whole. A regular file never blocks for long, and the interrupt waits for a
// write in progress however long it takes (file_write_lock), so it takes the
// whole text in one write: a million short lines cost few system calls.
//
// A write to a regular file that comes up short (a full disk, a size limit)
// would leave a cut line, so the file is taken back to the end of its last
// whole line before the program ends. Only where that cuts nothing but the
// program's own text: not in append mode, and only while the offset is where
// the program's own last write left it (with 2>&1 or another writer sharing
// the descriptor it may not be).
#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel {

std::mutex file_write_lock;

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
    const char* what = fd == named_fd ? named.c_str()
                       : fd == 1      ? "standard output"
                                      : "standard error";
    std::fprintf(stderr, "quarvel: cannot write %s: %s\n", what, std::strerror(err));
    std::_Exit(1);
}

namespace {

// Where the program's own writes have left a regular file, per descriptor
// (the prompts and the report share standard output). Used under
// file_write_lock.
struct file_track {
    int fd = -1;
    int64_t pos = -1;    // the offset after the last write; -1 when unknown
    int64_t whole = -1;  // the offset after the last whole line written
};

file_track tracks[4];

file_track* track_of(int fd)
{
    for (file_track& t : tracks)
        if (t.fd == fd)
            return &t;
    for (file_track& t : tracks) {
        if (t.fd < 0) {
            t.fd = fd;
            t.pos = t.whole = int64_t(lseek(fd, 0, SEEK_CUR));
            return &t;
        }
    }
    return nullptr;
}

void note_written(file_track* t, const char* s, size_t n)
{
    if (!t || t->pos < 0)
        return;
    t->pos += int64_t(n);
    for (size_t i = n; i > 0; --i) {
        if (s[i - 1] == '\n') {
            t->whole = t->pos - int64_t(n - i);
            break;
        }
    }
}

// Cuts the file back to its last whole line, and moves the offset there, so
// that a message written to the same file (2>&1) follows that line.
void take_back(int fd, const file_track* t)
{
    if (!t || t->pos < 0 || t->whole >= t->pos)
        return;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) || int64_t(lseek(fd, 0, SEEK_CUR)) != t->pos)
        return;
    if (ftruncate(fd, off_t(t->whole)) == 0)
        lseek(fd, off_t(t->whole), SEEK_SET);
}

void write_file(int fd, const char* s, size_t n)
{
    std::unique_lock<std::mutex> lk(file_write_lock);
    file_track* t = track_of(fd);
    while (n > 0) {
        ssize_t r = ::write(fd, s, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            int err = r < 0 ? errno : EIO;
            take_back(fd, t);
            lk.unlock();  // the message may block on a slow standard error
            write_failed(fd, err);
        }
        note_written(t, s, size_t(r));
        s += r;
        n -= size_t(r);
    }
}

void write_stream(int fd, const char* s, size_t n)
{
    while (n > 0) {
        ssize_t r = ::write(fd, s, n);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p = {fd, POLLOUT, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR)
                    write_failed(fd, errno);
                continue;
            }
            write_failed(fd, errno);
        }
        if (r == 0)
            write_failed(fd, EIO);
        s += r;
        n -= size_t(r);
    }
}

}  // namespace

void out_flush(out_buffer& o)
{
    if (o.piece == 0) {
        struct stat st;
        o.file = fstat(o.fd, &st) == 0 && S_ISREG(st.st_mode);
        o.piece = o.file ? INT_MAX : PIPE_BUF;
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
        if (o.file)
            write_file(o.fd, s, len);
        else
            write_stream(o.fd, s, len);
        s += len;
        n -= len;
    }
    o.text.clear();
}

}  // namespace quarvel
