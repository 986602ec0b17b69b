// The line is drawn with a carriage return and erase-to-end, so it needs a
// terminal; it is never written to a file or pipe. When the report lines go
// to the same terminal, the line is erased before they are written and drawn
// again after, so it always stands below them.
#include "progress.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "forecast.h"
#include "interrupt.h"

namespace quarvel {

void start_progress(progress_state& p, bool wanted)
{
    p = progress_state();
    p.on = wanted && isatty(2);
    if (p.on && isatty(1)) {
        struct stat a, b;
        p.same_tty = fstat(1, &a) == 0 && fstat(2, &b) == 0 && a.st_rdev == b.st_rdev;
    }
    p.start = p.last = std::chrono::steady_clock::now();
}

static void put_err(const std::string& s)
{
    ssize_t r = ::write(2, s.data(), s.size());
    (void)r;  // a status line that cannot be shown is no reason to stop
}

static std::string span(double sec)
{
    char b[32];
    long s = long(sec + 0.5);
    if (s < 60)
        std::snprintf(b, sizeof b, "%lds", s);
    else if (s < 3600)
        std::snprintf(b, sizeof b, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(b, sizeof b, "%ldh%02ldm", s / 3600, s / 60 % 60);
    return b;
}

std::string progress_text(const scan_progress& pr, double elapsed)
{
    double frac = pr.fraction;
    // Exponents' worth of work a second: a deep block reports its exponents
    // only at its end, long after its work began.
    double rate = elapsed > 0 ? frac * double(pr.exps_total) / elapsed : 0;
    char b[200];
    std::snprintf(b, sizeof b, "%llu of %llu exponents, %.1f%%", (unsigned long long)pr.exps_done,
                  (unsigned long long)pr.exps_total, 100.0 * frac);
    std::string s = b;
    // No rate before an exponent is done: it would be a guess from the
    // first moments of the work, not a measure.
    if (pr.exps_done > 0) {
        std::snprintf(b, sizeof b, ", %.*f n/s", rate < 10 ? 2 : 1, rate);
        s += b;
    }
    if (pr.pmax) {
        std::snprintf(b, sizeof b, ", primes to %.3g of %.3g", double(pr.primes_to),
                      double(pr.pmax));
        s += b;
    }
    if (pr.removal_rate >= 0)
        s += ", " + removal_text(pr.removal_rate);
    s += ", " + span(elapsed) + " elapsed";
    if (frac > 0 && frac < 1)
        s += ", " + span(elapsed * (1 - frac) / frac) + " left";
    return s;
}

void progress_tick(progress_state& p, const scan_progress& pr)
{
    if (!p.on)
        return;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - p.start).count();
    if (elapsed < 1.0)
        return;
    if (status_shown.load() && now - p.last < std::chrono::milliseconds(250))
        return;
    p.last = now;
    put_err("\r\033[K" + progress_text(pr, elapsed));
    status_shown.store(true);
}

uint64_t with_status(bool wanted, const std::string& what, const std::function<uint64_t()>& work)
{
    progress_state p;
    start_progress(p, wanted);
    if (!p.on)
        return work();  // no status line to keep: no thread to watch it
    std::mutex mx;
    std::condition_variable cv;
    bool done = false;
    uint64_t result = 0;
    std::thread t([&] {
        uint64_t r = work();
        std::lock_guard<std::mutex> lk(mx);
        result = r;
        done = true;
        cv.notify_one();
    });
    {
        std::unique_lock<std::mutex> lk(mx);
        while (!cv.wait_for(lk, std::chrono::milliseconds(250), [&] { return done; })) {
            double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
            if (elapsed < 1.0)
                continue;
            std::lock_guard<std::mutex> io(io_lock);
            put_err("\r\033[K" + what + ", " + span(elapsed) + " elapsed");
            status_shown.store(true);
        }
    }
    t.join();
    std::lock_guard<std::mutex> io(io_lock);
    progress_clear(p);
    return result;
}

void progress_clear(progress_state& p)
{
    if (p.on && status_shown.load()) {
        put_err("\r\033[K");
        status_shown.store(false);
    }
}

}  // namespace quarvel
