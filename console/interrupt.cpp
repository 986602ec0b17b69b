// The three signals are blocked everywhere and taken by one thread with
// sigwait, so no write is ever cut by one arriving. That thread stops the
// output (stop_output) and then lets the default action end the process, so
// the parent sees an ordinary death by the signal it sent.
//
// The wait for the batch of lines is bounded, because output to a pipe or
// terminal may block for good; that is safe there, as such output goes out in
// atomic pieces of at most PIPE_BUF bytes that a kill never cuts. A write to
// a regular file cannot block for good but can be cut at a page by a kill,
// so it is waited for to its end.
#include "interrupt.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "output.h"

namespace quarvel {

std::mutex io_lock;
std::atomic<bool> status_shown{false};

static std::function<void()> finish_work;
static std::mutex finish_mx;

static const int watched[] = {SIGINT, SIGTERM, SIGHUP};

void on_interrupt(std::function<void()> finish)
{
    std::lock_guard<std::mutex> lk(finish_mx);
    finish_work = std::move(finish);
}

// The bounded wait for io_lock, polled with try_lock (rather than a timed
// mutex's try_lock_for, whose clock lock ThreadSanitizer does not see), so
// that the on_interrupt work done under the lock is checked as well.
static bool lock_io_briefly()
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!io_lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool stop_output()
{
    bool locked = lock_io_briefly();
    if (status_shown.load()) {
        static const char erase[] = "\r\033[K";
        ssize_t r = ::write(2, erase, sizeof erase - 1);
        (void)r;
    }
    if (locked) {
        std::lock_guard<std::mutex> lk(finish_mx);
        if (finish_work)
            finish_work();
    }
    file_write_lock.lock();
    return locked;
}

static void wait_for_interrupt(sigset_t set)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    stop_output();
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    // The other threads still block the signal but the process-wide default
    // action ends them all; should it not, end plainly.
    _exit(128 + sig);
}

void watch_interrupt()
{
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (int sig : watched) {
        // A program started with a signal ignored (a background job of a
        // script, nohup) keeps it ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, sig);
        any = true;
    }
    if (!any)
        return;
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_for_interrupt, set).detach();
}

}  // namespace quarvel
