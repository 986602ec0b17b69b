// Output that does not go smoothly: a regular file that fills up or meets a
// size limit is taken back to its last whole line (but not when others may
// share it), and descriptors left non-blocking by the parent are waited for.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "run_util.h"

namespace {

const std::vector<std::string> scan = {"--nmin", "1",      "--nmax", "5000",     "--kmin",
                                       "1",      "--kmax", "99",     "--primes", "5"};

void send_text(int fd, const std::string& s)
{
    uint64_t n = s.size();
    (void)!write(fd, &n, sizeof n);
    for (size_t at = 0; at < s.size();) {
        ssize_t w = write(fd, s.data() + at, s.size() - at);
        if (w <= 0)
            return;
        at += size_t(w);
    }
}

std::string recv_text(int fd)
{
    uint64_t n = 0;
    if (read(fd, &n, sizeof n) != ssize_t(sizeof n))
        return std::string();
    std::string s(n, '\0');
    for (size_t at = 0; at < n;) {
        ssize_t r = read(fd, &s[at], n - at);
        if (r <= 0)
            return s.substr(0, at);
        at += size_t(r);
    }
    return s;
}

// How the file that takes standard output is set up.
struct file_setup {
    const char* name;
    bool tmpfs;          // on a fresh 64 KiB tmpfs (needs a private mount namespace)
    rlim_t size_limit;   // RLIMIT_FSIZE for the run, or 0
    std::string before;  // text already in the file
    bool append;         // opened with O_APPEND (as by >>)
};

struct file_run {
    std::string skip;  // why the setup could not be made
    run_result r;
    std::string text;  // the file afterwards
};

// Runs quarvel with args in a child process that makes the setup (a mount
// namespace, a size limit) for itself and the run alone, and sends back the
// result and the file.
file_run run_to_file(const file_setup& f, const std::vector<std::string>& args)
{
    int p[2];
    file_run fr;
    if (pipe(p) != 0) {
        fr.skip = "no pipe";
        return fr;
    }
    char dir[] = "/tmp/quarvel-out-XXXXXX";
    if (!mkdtemp(dir)) {
        fr.skip = "no temporary directory";
        return fr;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        auto fail = [&](const std::string& why) {
            send_text(p[1], why + ": " + std::strerror(errno));
            _exit(0);
        };
        if (f.tmpfs) {
            if (unshare(CLONE_NEWNS) != 0)
                fail("cannot make a mount namespace");
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                fail("cannot make the mounts private");
            if (mount("quarvel-test", dir, "tmpfs", 0, "size=64k") != 0)
                fail("cannot mount a tmpfs");
        }
        std::string path = std::string(dir) + "/out";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            fail("cannot create " + path);
        if (write(fd, f.before.data(), f.before.size()) != ssize_t(f.before.size()))
            fail("cannot write " + path);
        if (f.append) {
            close(fd);
            fd = open(path.c_str(), O_WRONLY | O_APPEND);
        }
        if (f.size_limit) {
            struct rlimit lim = {f.size_limit, f.size_limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                fail("cannot set a file size limit");
        }
        run_result r = run_quarvel(args, "", fd);
        close(fd);
        fd = open(path.c_str(), O_RDONLY);
        send_text(p[1], "");
        send_text(p[1], std::to_string(r.status) + " " + std::to_string(r.signal));
        send_text(p[1], r.err);
        send_text(p[1], fd_bytes(fd));
        unlink(path.c_str());
        _exit(0);
    }
    close(p[1]);
    fr.skip = recv_text(p[0]);
    if (fr.skip.empty()) {
        std::string st = recv_text(p[0]);
        sscanf(st.c_str(), "%d %d", &fr.r.status, &fr.r.signal);
        fr.r.err = recv_text(p[0]);
        fr.text = recv_text(p[0]);
    }
    close(p[0]);
    waitpid(pid, nullptr, 0);
    rmdir(dir);
    return fr;
}

}  // namespace

// Checks a run that met a full file: status 1, the message, and the file
// cut back to exactly its last whole line after the text before.
static void expect_taken_back(const file_setup& f, const file_run& fr, const std::string& full,
                              size_t room)
{
    EXPECT_EQ(fr.r.status, 1) << f.name;
    EXPECT_EQ(fr.r.err, std::string("quarvel: cannot write standard output: ") +
                            (f.tmpfs ? "No space left on device\n" : "File too large\n"))
        << f.name;
    ASSERT_EQ(fr.text.compare(0, f.before.size(), f.before), 0) << f.name;
    std::string ours = fr.text.substr(f.before.size());
    ASSERT_FALSE(ours.empty()) << f.name;
    EXPECT_EQ(ours.back(), '\n') << f.name << ": a cut line was left";
    EXPECT_EQ(full.compare(0, ours.size(), ours), 0) << f.name;
    // Only the cut line went: the next whole one would not have fit.
    size_t next = full.find('\n', ours.size()) + 1;
    EXPECT_GT(f.before.size() + next, room) << f.name;
}

TEST(FullFile, SizeLimitTakesTheFileBackToItsLastWholeLine)
{
    std::string full = run_quarvel(scan, "").out;
    ASSERT_GT(full.size(), 200000u);
    file_setup setups[] = {
        {"size limit", false, 50000, "", false},
        {"size limit, text before", false, 50000, "earlier text\n", false},
    };
    for (const file_setup& f : setups) {
        file_run fr = run_to_file(f, scan);
        ASSERT_EQ(fr.skip, "") << f.name;
        expect_taken_back(f, fr, full, size_t(f.size_limit));
    }
}

TEST(FullFile, FullDiskTakesTheFileBackToItsLastWholeLine)
{
    std::string full = run_quarvel(scan, "").out;
    const file_setup f = {"full tmpfs", true, 0, "", false};
    file_run fr = run_to_file(f, scan);
    if (!fr.skip.empty())
        GTEST_SKIP() << fr.skip;  // mounting needs rights the machine may not give
    expect_taken_back(f, fr, full, 65536);
}

TEST(FullFile, AppendModeIsLeftAlone)
{
    // With >> others may write to the file too: it is not cut back.
    std::string full = run_quarvel(scan, "").out;
    const std::string before = "earlier text\n";
    const rlim_t limit = 50000;
    ASSERT_NE(full[limit - before.size() - 1], '\n') << "the limit must fall inside a line";
    file_run fr = run_to_file({"append", false, limit, before, true}, scan);
    ASSERT_EQ(fr.skip, "");
    EXPECT_EQ(fr.r.status, 1);
    EXPECT_EQ(fr.r.err, "quarvel: cannot write standard output: File too large\n");
    EXPECT_EQ(fr.text, before + full.substr(0, limit - before.size()));
}

TEST(NonBlocking, SlowReaderOfANonBlockingPipe)
{
    std::string full = run_quarvel(scan, "").out;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
        char b[1024];
        ssize_t n;
        while ((n = read(p[0], b, sizeof b)) > 0) {
            got.append(b, size_t(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    run_result r = run_quarvel(scan, "", p[1]);
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(got == full) << got.size() << " of " << full.size() << " bytes";
}

TEST(NonBlocking, AnswersOnANonBlockingPipe)
{
    // The answers come a little after the program starts to read.
    std::string want = run_quarvel({}, "1 6 1 9 3\n").out;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)!write(p[1], "1 6 1", 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!write(p[1], " 9 3\n", 5);
        close(p[1]);
    });
    run_result r = run_quarvel_from({}, p[0], 60);
    writer.join();
    close(p[0]);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
}
