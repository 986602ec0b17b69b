// Ctrl+C, SIGTERM and SIGHUP while the report goes to a file: the program
// dies of the signal at once, and the file holds exactly the first lines of
// the full report, each one whole, with one thread and with several. A
// signal ignored at the start stays ignored. Below, the signal thread's wait
// for output in progress, tried in-process with the locks held by a stand-in
// writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "interrupt.h"
#include "output.h"
#include "run_util.h"

using namespace quarvel;

namespace {

const std::vector<std::string> scan_args = {"--nmin", "1000",   "--nmax",  "900000000", "--kmin",
                                            "1",      "--kmax", "4000001", "--primes",  "1000"};

// Waits until the file behind fd has passed size bytes (or a minute passed).
void wait_for_size(int fd, off_t size)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st;
    while (std::chrono::steady_clock::now() < end && fstat(fd, &st) == 0 && st.st_size < size)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Checks that text is the start of the report of args, cut after a whole line.
void expect_whole_start(const std::string& text, std::vector<std::string> args,
                        const std::string& what)
{
    ASSERT_FALSE(text.empty()) << what;
    ASSERT_EQ(text.back(), '\n') << what << ": a partial line was written";
    size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
    ASSERT_GT(lines, 5u) << what;
    // The same exponents in a run of their own give the same text.
    args[3] = std::to_string(1000 + (lines - 5) - 1);
    run_result whole = run_quarvel(args, "");
    std::string head = whole.out;
    head.replace(head.find(" , n= 1000 to "), std::string(" , n= 1000 to ").size() + args[3].size(),
                 " , n= 1000 to 900000000");
    EXPECT_EQ(text, head) << what;
}

// Whether the process ignores sig, from its /proc status.
bool ignores(pid_t pid, int sig)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(in, l);)
        if (l.rfind("SigIgn:", 0) == 0)
            return (std::stoull(l.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

}  // namespace

TEST(Interrupt, FileKeepsEveryFinishedLineWhole)
{
    struct run {
        int sig;
        const char* threads;
    } runs[] = {{SIGINT, "1"}, {SIGINT, "4"}, {SIGTERM, "1"}, {SIGTERM, "4"}, {SIGHUP, "4"}};
    for (const run& r : runs) {
        std::string what = std::string(strsignal(r.sig)) + ", " + r.threads + " threads";
        char path[] = "/tmp/quarvel-int-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::vector<std::string> args = scan_args;
        args.insert(args.end(), {"--threads", r.threads});
        child c = start_to_file(args, fd);
        ASSERT_GT(c.pid, 0);
        wait_for_size(fd, 800);  // a few report lines (the header alone is 5 lines)
        kill(c.pid, r.sig);
        std::string err;
        read_rest(c.err, err);
        int status, sig;
        wait_child(c, status, sig);
        EXPECT_EQ(sig, r.sig) << what;
        EXPECT_EQ(err, "") << what;
        std::string text = fd_bytes(fd);
        close(fd);
        unlink(path);
        expect_whole_start(text, args, what);
    }
}

TEST(Interrupt, LargeWritesAreNotCut)
{
    // Two candidates per exponent: lines come fast and go to the file in
    // writes of megabytes, which a kill in flight would cut at a page.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        char path[] = "/tmp/quarvel-big-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        child c = start_to_file({"--nmin", "1", "--nmax", "400000000", "--kmin", "1", "--kmax", "3",
                                 "--primes", "1000", "--threads", "4"},
                                fd);
        ASSERT_GT(c.pid, 0);
        wait_for_size(fd, 4 << 20);
        kill(c.pid, sig);
        std::string err;
        read_rest(c.err, err);
        int status, st;
        wait_child(c, status, st);
        EXPECT_EQ(st, sig);
        std::string text = fd_bytes(fd);
        close(fd);
        unlink(path);
        ASSERT_GT(text.size(), size_t(4 << 20));
        ASSERT_EQ(text.back(), '\n') << strsignal(sig) << ": a partial line was written";
        size_t start = text.rfind('\n', text.size() - 2) + 1;
        EXPECT_TRUE(std::regex_match(text.substr(start, text.size() - 1 - start),
                                     std::regex("\\d+ :score= (0|50|100)\\.000000 \\(.*\\)")))
            << text.substr(start);
    }
}

TEST(Interrupt, SignalIgnoredAtTheStartStaysIgnored)
{
    // Started as under nohup: the ignored signal does nothing, another one
    // ends the run as usual.
    struct run {
        int ignored, ends;
    } runs[] = {{SIGHUP, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGHUP}};
    for (const run& r : runs) {
        std::string what = std::string(strsignal(r.ignored)) + " ignored";
        char path[] = "/tmp/quarvel-ign-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::vector<std::string> args = scan_args;
        args.insert(args.end(), {"--threads", "2"});
        child c = start_to_file(args, fd, r.ignored);
        ASSERT_GT(c.pid, 0);
        wait_for_size(fd, 800);  // past the start, so the signals are set up
        EXPECT_TRUE(ignores(c.pid, r.ignored)) << what;
        kill(c.pid, r.ignored);
        kill(c.pid, r.ends);
        std::string err;
        read_rest(c.err, err);
        int status, sig;
        wait_child(c, status, sig);
        EXPECT_EQ(sig, r.ends) << what;
        EXPECT_EQ(err, "") << what;
        std::string text = fd_bytes(fd);
        close(fd);
        unlink(path);
        expect_whole_start(text, args, what);
    }
}

TEST(StopOutput, WaitsForAFileWriteHoweverLong)
{
    // A batch whose write to a slow file outlasts the bounded wait for
    // io_lock: the write still ends before stop_output returns.
    std::atomic<bool> wrote{false};
    std::promise<void> ready;
    std::thread writer([&] {
        std::lock_guard<std::mutex> batch(io_lock);
        file_write_lock.lock();
        ready.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        wrote = true;
        file_write_lock.unlock();
    });
    ready.get_future().wait();
    bool held = stop_output();
    EXPECT_TRUE(wrote);
    file_write_lock.unlock();
    if (held)
        io_lock.unlock();
    writer.join();
}

TEST(StopOutput, GivesUpOnAStuckBatchAndRunsTheHookOnlyWithTheLock)
{
    std::atomic<int> hook_runs{0};
    std::atomic<bool> lock_free_in_hook{true};
    on_interrupt([&] {
        ++hook_runs;
        lock_free_in_hook = std::async(std::launch::async, [] {
                                bool got = io_lock.try_lock();
                                if (got)
                                    io_lock.unlock();
                                return got;
                            }).get();
    });
    // A batch stuck on a pipe whose reader stopped: io_lock never comes free,
    // no file write is in progress.
    std::promise<void> ready, done;
    std::thread writer([&] {
        std::lock_guard<std::mutex> batch(io_lock);
        ready.set_value();
        done.get_future().wait();
    });
    ready.get_future().wait();
    EXPECT_FALSE(stop_output());
    EXPECT_EQ(hook_runs, 0);
    file_write_lock.unlock();
    done.set_value();
    writer.join();
    // Nothing in progress: the hook runs, with io_lock held.
    EXPECT_TRUE(stop_output());
    EXPECT_EQ(hook_runs, 1);
    EXPECT_FALSE(lock_free_in_hook);
    file_write_lock.unlock();
    io_lock.unlock();
    on_interrupt(nullptr);
}
