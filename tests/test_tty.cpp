// The program at a terminal: a bad answer is explained and asked again, the
// end of input ends the run, and long runs show a status line that stays
// below the report lines and never reaches a pipe.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <unistd.h>

#include "child.h"
#include "run_util.h"

namespace {

std::string unterm(std::string s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            r += s[i];
    return r;
}

const std::vector<std::string> long_run = {"--nmin",   "0",    "--nmax",    "100000000",
                                           "--kmin",   "1",    "--kmax",    "20000001",
                                           "--primes", "1000", "--threads", "2"};

}  // namespace

TEST(Terminal, BadAnswerIsAskedAgain)
{
    child c = start_on_tty({}, false);
    ASSERT_GT(c.pid, 0);
    std::string out;
    ASSERT_TRUE(read_until(c.fd, out, " nmin ? ", 10));  // echo is off by now
    std::string in = "1\n6\n7\n5 11\nabc def\n9\n0\n3\n";
    ASSERT_EQ(write(c.fd, in.data(), in.size()), ssize_t(in.size()));
    read_rest(c.fd, out);
    int status, sig;
    wait_child(c, status, sig);
    EXPECT_EQ(status, 0);
    // 5 is below kmin 7: asked again, and the rest of its line (11) dropped;
    // then "abc" with "def", then nprimes 0.
    std::string expect =
        "Quarvel V 1.0\tOsvanek   05/99\nPress Ctrl + C to exit\n nmin ?  nmax ?  kmin ?  kmax ? "
        "quarvel: kmax: \"5\" is below kmin 7 (expected at least kmin once both are made odd)\n"
        " kmax ? quarvel: kmax: \"abc\" is not a whole number (expected -2147483648 to "
        "4294967295)\n"
        " kmax ?  Sieve : how many primes ? (< 1000) quarvel: nprimes (--primes): \"0\" is out of "
        "range "
        "(expected 1 to 1000: the table holds the first 1000 odd primes; "
        "deeper with --primes or --pmax)\n"
        " Sieve : how many primes ? (< 1000) k= 7 to 9 , n= 1 to 6 \npmax = 7 \n\n";
    out = unterm(out);
    EXPECT_EQ(out.substr(0, expect.size()), expect);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') -
                  std::count(expect.begin(), expect.end(), '\n'),
              6);
}

TEST(Terminal, EndOfInputEndsTheRun)
{
    child c = start_on_tty({}, false);
    ASSERT_GT(c.pid, 0);
    std::string out;
    ASSERT_TRUE(read_until(c.fd, out, " nmin ? ", 10));
    ASSERT_EQ(write(c.fd, "1\n", 2), 2);
    ASSERT_TRUE(read_until(c.fd, out, " nmax ? ", 10));
    ASSERT_EQ(write(c.fd, "\x04", 1), 1);  // Ctrl+D
    read_rest(c.fd, out);
    int status, sig;
    wait_child(c, status, sig);
    EXPECT_EQ(status, 2);
    EXPECT_NE(unterm(out).find("quarvel: nmax: the input ended before an answer\n"),
              std::string::npos);
}

TEST(Terminal, StatusLineStaysBelowReportLines)
{
    child c = start_on_tty(long_run, false);
    ASSERT_GT(c.pid, 0);
    std::string out;
    // Shown once the run has taken a second; then interrupt it after a
    // report line, which on a slow build may come only after the status line.
    ASSERT_TRUE(read_until(c.fd, out, " exponents, ", 60));
    ASSERT_TRUE(read_until(c.fd, out, ":score=", 60));
    kill(c.pid, SIGINT);
    read_rest(c.fd, out);
    int status, sig;
    wait_child(c, status, sig);
    EXPECT_EQ(sig, SIGINT);
    // Without the status lines (each drawn after an erase) and the erases,
    // what is left is the header and whole report lines.
    std::string rest = std::regex_replace(
        out, std::regex("\r\x1b\\[K(\\d+ of 100000001 exponents, [^\r\x1b]*)?"), "");
    rest = unterm(rest);
    std::string head = "Quarvel V 1.0\tOsvanek   05/99\nPress Ctrl + C to exit\n"
                       "k= 1 to 20000001 , n= 0 to 100000000 \npmax = 7927 \n\n";
    ASSERT_EQ(rest.substr(0, head.size()), head);
    std::regex report("\\d+ :score= \\d+\\.\\d{6} \\(\\+ : \\d+ -> \\d+\\.\\d{6} , - : \\d+ -> "
                      "\\d+\\.\\d{6}\\)");
    size_t pos = rest.find("\n\n") + 2, lines = 0;
    while (pos < rest.size()) {
        size_t e = rest.find('\n', pos);
        ASSERT_NE(e, std::string::npos) << "partial line: " << rest.substr(pos);
        EXPECT_TRUE(std::regex_match(rest.substr(pos, e - pos), report))
            << rest.substr(pos, e - pos);
        pos = e + 1;
        ++lines;
    }
    EXPECT_GT(lines, 0u);
    // The interrupt erased the status line: the output ends with an erase.
    EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
}

TEST(Terminal, NoStatusLineOnAPipeOrWhenTurnedOff)
{
    for (bool pipe_err : {true, false}) {
        std::vector<std::string> args = long_run;
        if (!pipe_err)
            args.push_back("--no-progress");
        child c = start_on_tty(args, pipe_err);
        ASSERT_GT(c.pid, 0);
        std::string out, err;
        read_until(c.fd, out, "never appears", 2.5);
        kill(c.pid, SIGINT);
        read_rest(c.fd, out);
        if (pipe_err)
            read_rest(c.err, err);
        int status, sig;
        wait_child(c, status, sig);
        EXPECT_EQ(sig, SIGINT);
        EXPECT_EQ(out.find("exponents"), std::string::npos);
        EXPECT_EQ(out.find("\x1b"), std::string::npos);
        EXPECT_EQ(err, "");
    }
}
