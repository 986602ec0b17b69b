// Ctrl+C while the report goes to a file: the program dies of SIGINT at
// once, and the file holds exactly the first lines of the full report, each
// one whole, with one thread and with several.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "run_util.h"

TEST(Interrupt, FileKeepsEveryFinishedLineWhole)
{
    for (const char* threads : {"1", "4"}) {
        char path[] = "/tmp/quarvel-int-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::vector<std::string> args = {"--nmin", "1000", "--nmax", "900000000", "--kmin", "1",
                                         "--kmax", "4000001", "--primes", "1000",
                                         "--threads", threads};
        child c = start_to_file(args, fd);
        ASSERT_GT(c.pid, 0);
        // Wait for a few report lines (the header alone is 5 lines).
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st;
        while (std::chrono::steady_clock::now() < end && fstat(fd, &st) == 0 && st.st_size < 800)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(c.pid, SIGINT);
        std::string err;
        read_rest(c.err, err);
        int status, sig;
        wait_child(c, status, sig);
        EXPECT_EQ(sig, SIGINT);
        EXPECT_EQ(err, "");

        std::string text;
        char b[65536];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, b, sizeof b)) > 0)
            text.append(b, size_t(n));
        close(fd);
        unlink(path);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n') << "a partial line was written";
        size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
        ASSERT_GT(lines, 5u);
        // The same exponents in a run of their own give the same text.
        args[3] = std::to_string(1000 + (lines - 5) - 1);
        run_result whole = run_quarvel(args, "");
        std::string head = whole.out;
        head.replace(head.find(" , n= 1000 to "), std::string(" , n= 1000 to ").size() + args[3].size(),
                     " , n= 1000 to 900000000");
        EXPECT_EQ(text, head) << threads << " threads";
    }
}
