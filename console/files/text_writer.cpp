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

// Each write takes about this much, and (but at the end) ends where a
// multiple of it lies in the file: the page cache then takes it in whole
// large pages, a third cheaper than writes that end anywhere. Each is sent
// on to the disk at once, so that the disk starts early.
constexpr uint64_t send_bytes = uint64_t(512) << 10;
// Buffers kept for reuse.
constexpr size_t spare_max = 64;
// The thread is woken once a write's worth waits (or at the end): a run of
// many small blocks hands on a piece each, and a wake-up and a write each
// would cost more than making them. Those gathered go out in one writev.
constexpr uint64_t wake_bytes = send_bytes;
constexpr size_t gather_max = 64;

// The iov's bytes one after the other, as by write_all.
int write_gathered(int fd, iovec* iov, size_t n, uint64_t& count)
{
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

// The next write, from the front of the queue (past what of its first
// piece is written): at most gather_max pieces, up to the boundary after
// about send_bytes, or everything when all (the end, or a drain). The
// pieces stay queued while they are written: the makers only add behind.
size_t next_write(const text_writer& w, bool all, iovec* iov)
{
    const uint64_t at = w.start + w.written;
    uint64_t end = (at + send_bytes) / send_bytes * send_bytes;
    if (all)
        end = UINT64_MAX;
    size_t n = 0;
    uint64_t left = end - at;
    for (size_t i = 0; i < w.queue.size() && n < gather_max && left; ++i) {
        const size_t skip = i == 0 ? size_t(w.front_done) : 0;
        const size_t len = size_t(std::min<uint64_t>(w.queue[i].size() - skip, left));
        if (!len)
            continue;
        iov[n++] = {const_cast<char*>(w.queue[i].data()) + skip, len};
        left -= len;
    }
    return n;
}

// Kept with its old bytes, which writer_buffer clears and writer_room
// writes over.
void keep_spare(text_writer& w, std::string&& text)
{
    if (w.spare.size() < spare_max)
        w.spare.push_back(std::move(text));
}

// Starts the disk's writing of what lies between sent and written, without
// waiting for it: the later fsync then waits only for the rest.
void send_on(text_writer& w, uint64_t written)
{
    if (written - w.sent < send_bytes)
        return;
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(w.fd, off_t(w.start + w.sent), off_t(written - w.sent),
                            SYNC_FILE_RANGE_WRITE);
#endif
    w.sent = written;
}

// The pieces taken whole (written, or held in the stage) leave the queue
// for reuse; of the next, the bytes taken are noted.
void drop_taken(text_writer& w, uint64_t count)
{
    w.waiting -= count;
    while (!w.queue.empty() && w.front_done + count >= w.queue.front().size()) {
        count -= w.queue.front().size() - w.front_done;
        w.front_done = 0;
        keep_spare(w, std::move(w.queue.front()));
        w.queue.pop_front();
        if (!count)
            break;
    }
    if (!w.queue.empty())
        w.front_done += count;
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

// The iov's bytes, through the stage where the file is written past the
// cache: count the bytes in the file, taken those gone from the queue.
int write_iov(text_writer& w, iovec* iov, size_t n, uint64_t& count, uint64_t& taken)
{
    if (!w.direct.stage) {
        const int err = write_gathered(w.fd, iov, n, count);
        taken = count;
        return err;
    }
    for (size_t i = 0; i < n; ++i) {
        if (const int err = direct_put(w.direct, static_cast<const char*>(iov[i].iov_base),
                                       iov[i].iov_len, count))
            return err;
        taken += iov[i].iov_len;
    }
    return 0;
}

// One write of what waits (the caller holds the lock, and the writing
// role is free): the lock is let go while the bytes go out.
void write_next(text_writer& w, std::unique_lock<std::mutex>& lk)
{
    if (w.error) {
        // Nothing more is written: what waits goes, and nothing is held back.
        for (std::string& text : w.queue)
            keep_spare(w, std::move(text));
        w.queue.clear();
        w.waiting = 0;
        w.front_done = 0;
        w.direct.used = 0;
        w.staged = 0;
        w.room.notify_all();
        return;
    }
    iovec iov[gather_max];
    const size_t n = next_write(w, w.closing || w.draining || w.flushing, iov);
    uint64_t len = 0;
    for (size_t i = 0; i < n; ++i)
        len += iov[i].iov_len;
    // The bytes held back for a whole block go out once nothing follows
    // them: at the end, on a flush, or when a caller waits for everything.
    const bool last = (w.closing || w.draining || w.flushing) && len == w.waiting;
    w.writing = true;
    const uint64_t before = w.written;
    lk.unlock();
    // Outside the lock, so that the makers handing on pieces never wait
    // for the disk; an interrupt waits until writing ends.
    uint64_t count = 0, taken = 0;
    int err = write_iov(w, iov, n, count, taken);
    if (last && !err)
        err = direct_flush(w.direct, count);
    if (!err && !w.direct.on)
        send_on(w, before + count);
    lk.lock();
    w.writing = false;
    w.written += count;
    drop_taken(w, taken);
    w.staged = w.direct.used;
    if (err && !w.error)
        w.error = err;
    w.room.notify_all();
}

// The sync asked for, with the writing role held (nothing is written
// meanwhile) and the lock let go.
void sync_now(text_writer& w, std::unique_lock<std::mutex>& lk)
{
    w.syncing = false;
    if (w.error)
        return;
    w.writing = true;
    const uint64_t len = w.written;
    lk.unlock();
    const bool ok = ::fsync(w.fd) == 0;
    lk.lock();
    w.writing = false;
    w.synced = ok;
    w.synced_len = len;
    w.room.notify_all();
}

void write_queue(text_writer& w, std::string replaces)
{
    drop_cached(replaces);
    std::unique_lock<std::mutex> lk(w.mx);
    for (;;) {
        // A maker may hold the writing role (writer_help): the thread waits
        // until it is free.
        w.more.wait(lk, [&] {
            return w.halted ||
                   (!w.writing && (w.waiting >= wake_bytes || w.closing || w.syncing ||
                                   ((w.draining || w.flushing) && (!w.queue.empty() || w.staged))));
        });
        if (w.halted)
            return;
        const bool all_out = w.queue.empty() && !w.staged;
        // A sync asked for is done even when the close comes first.
        if (all_out && w.syncing) {
            sync_now(w, lk);
            continue;
        }
        if (all_out && w.closing)
            return;
        write_next(w, lk);
        if (w.queue.empty() && !w.staged)
            w.flushing = false;
    }
}

}  // namespace

void writer_open(text_writer& w, int fd, const std::string& replaces, bool past_cache)
{
    w.fd = fd;
    // Here, before a maker may take the writing role (writer_help).
    if (past_cache)
        direct_start(w.direct, fd);
    // Where the writes begin (a file carried on has a start), for the
    // boundaries they end on.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    w.start = at > 0 ? uint64_t(at) : 0;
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

void writer_help(text_writer& w)
{
    std::unique_lock<std::mutex> lk(w.mx);
    if (!w.running || w.halted || w.writing || w.waiting < wake_bytes)
        return;
    write_next(w, lk);
    w.more.notify_one();
}

void writer_flush(text_writer& w)
{
    std::lock_guard<std::mutex> lk(w.mx);
    if (!w.running || w.queue.empty())
        return;
    w.flushing = true;
    w.more.notify_one();
}

void writer_sync_soon(text_writer& w)
{
    std::lock_guard<std::mutex> lk(w.mx);
    if (!w.running)
        return;
    w.flushing = true;
    w.syncing = true;
    w.more.notify_one();
}

bool writer_synced(text_writer& w)
{
    std::lock_guard<std::mutex> lk(w.mx);
    return w.synced && !w.error && w.synced_len == w.written;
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
    // What was held back for a whole block comes before the queue.
    if (!w.error && w.written < upto)
        w.error = direct_flush(w.direct, w.written, size_t(upto - w.written));
    direct_end(w.direct);
    w.staged = 0;
    while (!w.error && w.written < upto && !w.queue.empty()) {
        const std::string& text = w.queue.front();
        const uint64_t take = std::min<uint64_t>(text.size() - w.front_done, upto - w.written);
        w.error = write_all(w.fd, text.data() + w.front_done, size_t(take), w.written);
        w.queue.pop_front();
        w.front_done = 0;
    }
    return w.error;
}

}  // namespace quarvel
