// The threads kept for a file's text: see text_pool.h.
#include "text_pool.h"

#include <algorithm>

namespace quarvel {

namespace {

void help(text_pool& p, unsigned index)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(p.mx);
    for (;;) {
        p.go.wait(lk, [&] { return p.ending || p.round != seen; });
        // A round asked for is worked on even when the end is asked too.
        if (p.round == seen)
            return;
        seen = p.round;
        if (index >= p.helping_wanted)
            continue;
        const std::function<void()>& work = p.work;
        lk.unlock();
        work();
        lk.lock();
        if (--p.helping == 0)
            p.done.notify_all();
    }
}

}  // namespace

text_pool::~text_pool()
{
    pool_stop(*this);
}

void pool_start(text_pool& p, unsigned helpers)
{
    for (unsigned i = 0; i < helpers; ++i)
        p.helpers.emplace_back(help, std::ref(p), i);
}

unsigned pool_helpers(const text_pool& p)
{
    return unsigned(p.helpers.size());
}

void pool_run(text_pool& p, unsigned helpers, const std::function<void()>& work)
{
    helpers = std::min(helpers, pool_helpers(p));
    {
        std::lock_guard<std::mutex> lk(p.mx);
        // Helpers told to end may be gone: the caller then works alone.
        if (p.ending)
            helpers = 0;
        if (helpers) {
            p.work = work;
            p.helping = helpers;
            p.helping_wanted = helpers;
            ++p.round;
            p.go.notify_all();
        }
    }
    work();
    if (helpers) {
        std::unique_lock<std::mutex> lk(p.mx);
        p.done.wait(lk, [&] { return p.helping == 0; });
        p.work = nullptr;
    }
}

void pool_end_soon(text_pool& p)
{
    std::lock_guard<std::mutex> lk(p.mx);
    p.ending = true;
    p.go.notify_all();
}

void pool_stop(text_pool& p)
{
    pool_end_soon(p);
    for (std::thread& th : p.helpers)
        th.join();
    p.helpers.clear();
    std::lock_guard<std::mutex> lk(p.mx);
    p.ending = false;
}

}  // namespace quarvel
