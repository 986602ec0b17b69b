// Running one piece of work on several threads at once, the calling thread
// among them, for the passes that split their work by index and end
// together.
#pragma once
#include <thread>
#include <vector>

namespace quarvel {

// Runs part(t) for t in 0..threads-1, part(0) on the calling thread, and
// returns when all are done.
template <class Part>
void on_threads(unsigned threads, const Part& part)
{
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(part, t);
    part(0);
    for (std::thread& th : pool)
        th.join();
}

}  // namespace quarvel
