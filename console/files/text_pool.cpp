// The threads kept for a file's text: see text_pool.h.
#include "text_pool.h"

#include <algorithm>

namespace quarvel {

namespace {

// Joins round r if it is still open: true when the helper is then counted
// in it. The count goes up before the round is looked at, and the caller
// closes the round before it looks at the count, so that one of the two
// sees the other.
void leave_round(text_pool& p);

bool join_round(text_pool& p, uint64_t r)
{
    p.active.fetch_add(1);
    if (p.open.load() == r)
        return true;
    // The caller of a later round may have seen this helper counted.
    leave_round(p);
    return false;
}

void leave_round(text_pool& p)
{
    if (p.active.fetch_sub(1) == 1) {
        // The caller may be about to wait: under its lock, so that the
        // signal is not lost between its look at the count and its wait.
        std::lock_guard<std::mutex> lk(p.mx);
        p.done.notify_all();
    }
}

void help(text_pool& p, pool_helper& h)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(h.mx);
            h.go.wait(lk, [&] { return h.ending || h.round != seen; });
            // A round asked for is worked on even when the end is asked too.
            if (h.round == seen)
                return;
            seen = h.round;
        }
        if (!join_round(p, seen))
            continue;
        (*p.work)();
        leave_round(p);
    }
}

}  // namespace

text_pool::~text_pool()
{
    pool_stop(*this);
}

void pool_start(text_pool& p, unsigned helpers)
{
    for (unsigned i = 0; i < helpers; ++i) {
        p.helpers.push_back(std::make_unique<pool_helper>());
        pool_helper& h = *p.helpers.back();
        h.thread = std::thread(help, std::ref(p), std::ref(h));
    }
}

unsigned pool_helpers(const text_pool& p)
{
    return unsigned(p.helpers.size());
}

void pool_run(text_pool& p, unsigned helpers, const std::function<void()>& work)
{
    helpers = std::min(helpers, pool_helpers(p));
    // Helpers told to end may be gone: the caller then works alone.
    if (p.ending)
        helpers = 0;
    if (helpers) {
        p.work = &work;
        p.open.store(++p.round);
        for (unsigned i = 0; i < helpers; ++i) {
            pool_helper& h = *p.helpers[i];
            {
                std::lock_guard<std::mutex> lk(h.mx);
                h.round = p.round;
            }
            h.go.notify_one();
        }
    }
    work();
    if (helpers) {
        p.open.store(0);
        std::unique_lock<std::mutex> lk(p.mx);
        p.done.wait(lk, [&] { return p.active.load() == 0; });
        p.work = nullptr;
    }
}

void pool_end_soon(text_pool& p)
{
    p.ending = true;
    for (auto& h : p.helpers) {
        {
            std::lock_guard<std::mutex> lk(h->mx);
            h->ending = true;
        }
        h->go.notify_one();
    }
}

void pool_stop(text_pool& p)
{
    pool_end_soon(p);
    for (auto& h : p.helpers)
        h->thread.join();
    p.helpers.clear();
    p.ending = false;
}

}  // namespace quarvel
