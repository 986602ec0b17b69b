// SIGINT is blocked everywhere and taken by one thread with sigwait. That
// thread waits for a write in progress to end (at most half a second, since
// a pipe whose reader has stopped may never let it end), erases the status
// line, and then lets the default action end the process, so the parent sees
// an ordinary death by SIGINT.
#include "interrupt.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

std::timed_mutex io_lock;
std::atomic<bool> status_shown{false};

static std::function<void()> finish_work;
static std::mutex finish_mx;

void on_interrupt(std::function<void()> finish)
{
    std::lock_guard<std::mutex> lk(finish_mx);
    finish_work = std::move(finish);
}

static void wait_for_interrupt(sigset_t set)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig != SIGINT) {
    }
    bool locked = io_lock.try_lock_for(std::chrono::milliseconds(500));
    if (status_shown.load()) {
        static const char erase[] = "\r\033[K";
        ssize_t r = ::write(2, erase, sizeof erase - 1);
        (void)r;
    }
    (void)locked;  // keep it held: nothing else may write now
    {
        std::lock_guard<std::mutex> lk(finish_mx);
        if (finish_work)
            finish_work();
    }
    std::signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
    // The other threads still block SIGINT but the process-wide default
    // action ends them all; should it not, end plainly.
    _exit(130);
}

void watch_interrupt()
{
    // A program started with SIGINT ignored (a background job of a script,
    // nohup) keeps it ignored.
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_for_interrupt, set).detach();
}
