// Reads as much as is there (a terminal hands over a line at a time), so an
// answer is taken as soon as it is typed. The end, once met, stays: a Ctrl+D
// at a terminal ends the dialogue even if more could be typed after it. A
// descriptor left non-blocking by the parent is waited for with poll rather
// than taken for broken.
#include "input.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace quarvel {

static int in_get(void* ctx)
{
    in_reader& r = *static_cast<in_reader*>(ctx);
    while (r.pos == r.len) {
        if (r.ended)
            return -1;
        ssize_t n = ::read(r.fd, r.buf, sizeof r.buf);
        if (n > 0) {
            r.pos = 0;
            r.len = size_t(n);
        } else if (n == 0) {
            r.ended = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p = {r.fd, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                r.ended = true;
                r.err = errno;
            }
        } else if (errno != EINTR) {
            r.ended = true;
            r.err = errno;
        }
    }
    return (unsigned char)r.buf[r.pos++];
}

static int in_error(void* ctx)
{
    return static_cast<in_reader*>(ctx)->err;
}

char_source in_source(in_reader& r)
{
    char_source s;
    s.get = in_get;
    s.ctx = &r;
    s.error = in_error;
    return s;
}

}  // namespace quarvel
