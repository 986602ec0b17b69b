// Threads kept for making a file's text. Started with the file, while the
// scan begins, they sleep until a batch of rows is all there; the batch
// then starts on threads that are already running, rather than paying for
// new ones (and their stacks) after the sieve, when the run waits on it.
//
// Each helper sleeps on a signal of its own, which the caller sets: woken
// all on one, they would meet on its lock, and each would wake the next
// onto its own core, busy with the work, where the next would wait for it.
// The work takes parts until none are left, so that a helper woken late
// (the machine's other work, a core slow to wake) finds none and is not
// waited for.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel {

struct pool_helper {
    std::mutex mx;
    std::condition_variable go;  // a round to work on, or the end
    uint64_t round = 0;          // the last round it was asked to work on
    bool ending = false;
    std::thread thread;
};

struct text_pool {
    std::vector<std::unique_ptr<pool_helper>> helpers;
    const std::function<void()>* work = nullptr;  // the round's, while it is open
    std::atomic<uint64_t> open{0};                // the round helpers may still join (0: none)
    std::atomic<unsigned> active{0};              // helpers in the round's work
    uint64_t round = 0;
    std::atomic<bool> ending{false};  // told to end: no more rounds on helpers
    std::mutex mx;
    std::condition_variable done;  // the last helper in a closed round left it
    ~text_pool();
};

// Starts that many helper threads, which wait for work.
void pool_start(text_pool& p, unsigned helpers);

// The helpers kept (0 when not started).
unsigned pool_helpers(const text_pool& p);

// Runs work on the caller and on up to helpers of the pool's threads at
// once. work takes parts of a job until none remain, so that the job is
// done once the caller's call returns and the helpers that joined it have
// returned too; those that had not joined by then do not.
void pool_run(text_pool& p, unsigned helpers, const std::function<void()>& work);

// Tells the helpers to end, without waiting for them: they go while the
// caller works on (the file's last writes), and pool_stop then finds them
// gone or going.
void pool_end_soon(text_pool& p);

// Ends the helpers and waits for them (also done when the pool goes).
void pool_stop(text_pool& p);

}  // namespace quarvel
