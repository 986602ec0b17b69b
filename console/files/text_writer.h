// A file written by a thread of its own: the text handed on, in order, goes
// out while the caller makes more, in writes that end on boundaries of the
// file (a write may end inside a piece), and each write is sent on to the
// disk at once, so that the fsync before the file is renamed into place
// finds little left to wait for. The queue is bounded, and the buffers of
// the pieces written come back for the next ones (their pages are touched
// once, not once a piece).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "direct_write.h"

namespace quarvel {

struct text_writer {
    int fd = -1;
    std::mutex mx;
    std::condition_variable more;  // a piece queued, or the end asked for
    std::condition_variable room;  // a piece written
    std::deque<std::string> queue;
    std::vector<std::string> spare;  // written, for reuse
    uint64_t start = 0;              // the file's offset when the thread began
    uint64_t queued = 0;             // bytes handed on, all told
    uint64_t written = 0;            // of those, the bytes in the file
    uint64_t front_done = 0;         // of the queue's first piece, the bytes in the file
    uint64_t sent = 0;               // of those, the bytes sent on to the disk (the thread's own)
    uint64_t waiting = 0;            // bytes in the queue
    int error = 0;                   // errno of the failed write: nothing more is written
    bool writing = false;            // a write(2) is in progress, outside mx
    bool running = false;            // the thread has started and not been ended
    bool closing = false, halted = false;
    bool flushing = false;  // what waits is written whole (writer_flush)
    bool syncing = false;   // and then the file synced (writer_sync_soon)
    bool synced = false;    // a sync done with the file as long as written then
    uint64_t synced_len = 0;
    unsigned draining = 0;  // callers of writer_drain waiting
    direct_write direct;    // the writing role's (the thread, a helping maker, the halt)
    uint64_t staged = 0;    // bytes taken from the queue and held back for a whole block
    // Text queued at most: the makers wait beyond it, so memory stays
    // bounded however large the file (each piece a buffer of fresh pages
    // until the first ones come back).
    uint64_t queue_most = uint64_t(64) << 20;
    std::thread thread;
};

// Starts the thread that writes to fd (open for writing, at its end). The
// file that this one will replace, if any, has its cached pages dropped
// first on that thread: they are of no more use, and dropping them when
// the rename removes the file would hold up the end of the run. With
// past_cache, a file that starts empty is written past the page cache
// (direct_write.h) where its file system allows.
void writer_open(text_writer& w, int fd, const std::string& replaces, bool past_cache = false);

// An empty buffer for the next piece, with the room of one written before
// where there is one.
std::string writer_buffer(text_writer& w);

// The same with the old bytes left in, for text made straight into it: the
// caller's resize fills only the bytes past them, and the buffer is cut to
// its length before it is handed on.
std::string writer_room(text_writer& w);

// Hands text on to be written after everything handed on before; waits
// while the queue is full. Dropped once the writer is halted or has failed.
void writer_put(text_writer& w, std::string&& text);

// Does the next write on the caller's thread, if a write's worth waits and
// no write is in progress: the writing thread, asleep, may be woken onto a
// core where it waits out another's time slice, while a maker that has
// just handed text on is running.
void writer_help(text_writer& w);

// Has what is handed on so far written without waiting for more (nor for
// it): a batch of text has ended, and the next may be long in coming.
void writer_flush(text_writer& w);

// The same, and once all is written the file synced to the disk on the
// writing thread: the end of the file, while the caller goes on.
void writer_sync_soon(text_writer& w);

// After the close: whether the file was synced whole (a sync that
// succeeded, nothing written after it), so that it needs no other.
bool writer_synced(text_writer& w);

// Bytes handed on so far.
uint64_t writer_queued(text_writer& w);

// Waits until everything handed on so far is in the file (or the writer
// has failed or been halted).
void writer_drain(text_writer& w);

// Waits until everything handed on is in the file, and ends the thread:
// 0, or the errno of the write that failed.
int writer_close(text_writer& w);

// On an interrupt: waits for the write in progress, ends the thread, then
// writes on this thread what the queue holds until the file has upto bytes
// (the pieces of what counts, handed on before the others): 0, or errno.
int writer_halt(text_writer& w, uint64_t upto);

}  // namespace quarvel
