// Writing past the page cache: see direct_write.h.
#include "direct_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "newfile.h"

namespace quarvel {

namespace {

// The alignment asked of the buffer, the length and the offset: 4 KiB
// serves every block size in common use.
constexpr size_t block_bytes = 4096;

// Back to writes through the cache for good.
void direct_off(direct_write& d)
{
#ifdef O_DIRECT
    if (d.on) {
        const int flags = fcntl(d.fd, F_GETFL);
        if (flags >= 0)
            (void)fcntl(d.fd, F_SETFL, flags & ~O_DIRECT);
    }
#endif
    d.on = false;
}

// The first len bytes of the stage, a whole number of blocks while direct
// writes are on. A write the file system refuses, or one cut short (after
// which the offset may lie anywhere), is carried on through the cache.
int write_stage(direct_write& d, size_t len, uint64_t& count)
{
    size_t done = 0;
    while (d.on && done < len) {
        const ssize_t n = ::write(d.fd, d.stage + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EINVAL)
            return errno;
        if (n > 0) {
            done += size_t(n);
            count += uint64_t(n);
        }
        if (n <= 0 || done % block_bytes)
            direct_off(d);
    }
    return done < len ? write_all(d.fd, d.stage + done, len - done, count) : 0;
}

}  // namespace

bool direct_start(direct_write& d, int fd)
{
    d.fd = fd;
#ifdef O_DIRECT
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at % off_t(block_bytes))
        return false;
    void* stage = nullptr;
    if (posix_memalign(&stage, block_bytes, stage_bytes) != 0)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        std::free(stage);
        return false;
    }
    d.stage = static_cast<char*>(stage);
    d.used = 0;
    d.on = true;
    return true;
#else
    return false;
#endif
}

int direct_put(direct_write& d, const char* at, size_t len, uint64_t& count)
{
    if (!d.stage)
        return write_all(d.fd, at, len, count);
    while (len) {
        const size_t take = std::min(len, stage_bytes - d.used);
        std::memcpy(d.stage + d.used, at, take);
        d.used += take;
        at += take;
        len -= take;
        if (d.used == stage_bytes) {
            d.used = 0;
            if (const int err = write_stage(d, stage_bytes, count))
                return err;
        }
    }
    return 0;
}

int direct_flush(direct_write& d, uint64_t& count, size_t upto)
{
    direct_off(d);
    if (!d.stage)
        return 0;
    const size_t len = std::min(d.used, upto);
    d.used = 0;
    return write_all(d.fd, d.stage, len, count);
}

void direct_end(direct_write& d)
{
    std::free(d.stage);
    d.stage = nullptr;
    d.used = 0;
}

}  // namespace quarvel
