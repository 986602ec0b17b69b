// The writing thread of a file: see text_writer.h.
#include "text_writer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "newfile.h"

namespace quarvel {

namespace {

// Written text sent on to the disk once this much has gathered; a write
// takes no more than about this much, so that the disk starts early.
constexpr uint64_t send_bytes = uint64_t(512) << 10;
// Buffers kept for reuse.
constexpr size_t spare_max = 64;
// The thread is woken once this much waits (or at the end): a run of many
// small blocks hands on a piece each, and a wake-up and a write each would
// cost more than making them. Those gathered go out in one writev.
constexpr uint64_t wake_bytes = uint64_t(256) << 10;
constexpr size_t gather_max = 64;

// The pieces one after the other, as by write_all.
int write_gathered(int fd, const std::vector<std::string>& pieces, uint64_t& count)
{
    iovec iov[gather_max];
    size_t n = 0;
    for (const std::string& p : pieces)
        if (!p.empty() && n < gather_max)
            iov[n++] = {const_cast<char*>(p.data()), p.size()};
    size_t first = 0;
    while (first < n) {
        ssize_t done = ::writev(fd, iov + first, int(n - first));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        count += uint64_t(done);
        for (size_t left = size_t(done); left;) {
            const size_t take = std::min(left, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
            iov[first].iov_len -= take;
            left -= take;
            if (iov[first].iov_len == 0)
                ++first;
        }
    }
    return 0;
}

// Starts the disk's writing of what lies between sent and written, without
// waiting for it: the later fsync then waits only for the rest.
void send_on(text_writer& w, uint64_t written)
{
    if (written - w.sent < send_bytes)
        return;
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(w.fd, off_t(w.sent), off_t(written - w.sent), SYNC_FILE_RANGE_WRITE);
#endif
    w.sent = written;
}

// Kept with its old bytes, which writer_buffer clears and writer_room
// writes over.
void keep_spare(text_writer& w, std::string&& text)
{
    if (w.spare.size() < spare_max)
        w.spare.push_back(std::move(text));
}

void drop_cached(const std::string& path)
{
    if (path.empty())
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
#ifdef POSIX_FADV_DONTNEED
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
    ::close(fd);
}

// The pieces, through the stage where the file is written past the cache.
int write_pieces(text_writer& w, const std::vector<std::string>& pieces, uint64_t& count)
{
    if (!w.direct.stage)
        return write_gathered(w.fd, pieces, count);
    for (const std::string& p : pieces)
        if (const int err = direct_put(w.direct, p.data(), p.size(), count))
            return err;
    return 0;
}

void write_queue(text_writer& w, std::string replaces)
{
    if (w.past_cache)
        direct_start(w.direct, w.fd);
    drop_cached(replaces);
    std::unique_lock<std::mutex> lk(w.mx);
    for (;;) {
        w.more.wait(lk, [&] {
            return w.waiting >= wake_bytes || w.closing || w.halted ||
                   (w.draining && (!w.queue.empty() || w.staged));
        });
        if (w.halted)
            return;
        std::vector<std::string> pieces;
        uint64_t gathered = 0;
        while (!w.queue.empty() && pieces.size() < gather_max && gathered < send_bytes) {
            gathered += w.queue.front().size();
            pieces.push_back(std::move(w.queue.front()));
            w.queue.pop_front();
        }
        // The bytes held back for a whole block go out once nothing follows
        // them: at the end, or when a caller waits for everything.
        const bool last = w.queue.empty() && (w.closing || w.draining);
        if (pieces.empty() && !(last && w.staged))
            return;
        w.writing = true;
        const bool failed = w.error != 0;
        const uint64_t before = w.written;
        lk.unlock();
        // Outside the lock, so that the makers handing on pieces never wait
        // for the disk; an interrupt waits until writing ends.
        uint64_t count = 0;
        int err = failed ? 0 : write_pieces(w, pieces, count);
        if (last && !failed && !err)
            err = direct_flush(w.direct, count);
        else if (last)
            w.direct.used = 0;  // nothing more is written: none held back
        if (!failed && !err && !w.direct.on)
            send_on(w, before + count);
        lk.lock();
        w.writing = false;
        w.written += count;
        w.staged = w.direct.used;
        for (std::string& text : pieces) {
            w.waiting -= text.size();
            keep_spare(w, std::move(text));
        }
        if (err && !w.error)
            w.error = err;
        w.room.notify_all();
    }
}

}  // namespace

void writer_open(text_writer& w, int fd, const std::string& replaces, bool past_cache)
{
    w.fd = fd;
    w.past_cache = past_cache;
    w.running = true;
    w.thread = std::thread(write_queue, std::ref(w), replaces);
}

std::string writer_buffer(text_writer& w)
{
    std::string text = writer_room(w);
    text.clear();
    return text;
}

std::string writer_room(text_writer& w)
{
    std::lock_guard<std::mutex> lk(w.mx);
    if (w.spare.empty())
        return std::string();
    std::string text = std::move(w.spare.back());
    w.spare.pop_back();
    return text;
}

void writer_put(text_writer& w, std::string&& text)
{
    if (text.empty())
        return;
    std::unique_lock<std::mutex> lk(w.mx);
    w.room.wait(lk, [&] { return w.waiting < w.queue_most || w.halted || w.error; });
    if (w.halted || w.error || !w.running)
        return;
    w.waiting += text.size();
    w.queued += text.size();
    w.queue.push_back(std::move(text));
    if (w.waiting >= wake_bytes)
        w.more.notify_one();
}

uint64_t writer_queued(text_writer& w)
{
    std::lock_guard<std::mutex> lk(w.mx);
    return w.queued;
}

void writer_drain(text_writer& w)
{
    std::unique_lock<std::mutex> lk(w.mx);
    if (!w.running)
        return;
    ++w.draining;
    w.more.notify_one();
    w.room.wait(
        lk, [&] { return (w.queue.empty() && !w.writing && !w.staged) || w.error || w.halted; });
    --w.draining;
}

int writer_close(text_writer& w)
{
    {
        std::lock_guard<std::mutex> lk(w.mx);
        if (!w.running)
            return w.error;
        w.running = false;
        w.closing = true;
        w.more.notify_one();
    }
    w.thread.join();
    direct_end(w.direct);
    std::lock_guard<std::mutex> lk(w.mx);
    return w.error;
}

int writer_halt(text_writer& w, uint64_t upto)
{
    bool join = false;
    {
        std::unique_lock<std::mutex> lk(w.mx);
        join = w.running;
        w.running = false;
        w.halted = true;
        w.more.notify_one();
        w.room.notify_all();
        w.room.wait(lk, [&] { return !w.writing; });
    }
    if (join)
        w.thread.join();
    std::lock_guard<std::mutex> lk(w.mx);
    // What the thread held back for a whole block comes before the queue.
    if (!w.error && w.written < upto)
        w.error = direct_flush(w.direct, w.written, size_t(upto - w.written));
    direct_end(w.direct);
    w.staged = 0;
    while (!w.error && w.written < upto && !w.queue.empty()) {
        const std::string& text = w.queue.front();
        const uint64_t take = std::min<uint64_t>(text.size(), upto - w.written);
        w.error = write_all(w.fd, text.data(), size_t(take), w.written);
        w.queue.pop_front();
    }
    return w.error;
}

}  // namespace quarvel
