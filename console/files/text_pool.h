// Threads kept for making a file's text. Started with the file, while the
// scan begins, they sleep until a batch of rows is all there; the batch
// then starts on threads that are already running, rather than paying for
// new ones (and their stacks) after the sieve, when the run waits on it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel {

struct text_pool {
    std::mutex mx;
    std::condition_variable go;    // a round to work on, or the end
    std::condition_variable done;  // a helper ended its part of the round
    std::function<void()> work;
    uint64_t round = 0;
    unsigned helping_wanted = 0;  // the helpers numbered below this work in the round
    unsigned helping = 0;         // of those, the ones not done with it
    bool ending = false;
    std::vector<std::thread> helpers;
    ~text_pool();
};

// Starts that many helper threads, which wait for work.
void pool_start(text_pool& p, unsigned helpers);

// The helpers kept (0 when not started).
unsigned pool_helpers(const text_pool& p);

// Runs work on the caller and on up to helpers of the pool's threads at
// once, returning when every one of them has returned from it.
void pool_run(text_pool& p, unsigned helpers, const std::function<void()>& work);

// Tells the helpers to end, without waiting for them: they go while the
// caller works on (the file's last writes), and pool_stop then finds them
// gone or going.
void pool_end_soon(text_pool& p);

// Ends the helpers and waits for them (also done when the pool goes).
void pool_stop(text_pool& p);

}  // namespace quarvel
