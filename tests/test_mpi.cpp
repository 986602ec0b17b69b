// The MPI build under mpirun with three ranks: rank 0 asks and writes, the
// exponents and the k pieces of long ones are shared out, and every output
// is byte for byte the one of a single process (which the same program is
// when started without mpirun).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "run_util.h"
#include "scratch_test.h"

namespace {

class Mpi : public ScratchTest {
  protected:
    void TearDown() override
    {
        launcher.clear();
        ScratchTest::TearDown();
    }
    static void use_mpirun()
    {
        launcher = {MPIRUN, "--oversubscribe", "-np", "3"};
        if (geteuid() == 0)
            launcher.push_back("--allow-run-as-root");
    }
    // The run under mpirun; the plain run of the same program as reference.
    run_result ranks(const std::vector<std::string>& args, const std::string& input = "")
    {
        use_mpirun();
        run_result r = run_quarvel(args, input);
        launcher.clear();
        return r;
    }
};

}  // namespace

TEST_F(Mpi, TranscriptsAreThoseOfOneProcess)
{
    const std::vector<std::string> many = {"--nmin", "1",     "--nmax",   "3000", "--kmin",    "1",
                                           "--kmax", "20001", "--primes", "200",  "--threads", "2"};
    // Two exponents over a k range long enough to be cut into pieces.
    const std::vector<std::string> long_k = {"--nmin",   "5",  "--nmax",    "6",
                                             "--kmin",   "1",  "--kmax",    "300000001",
                                             "--primes", "30", "--threads", "1"};
    const std::vector<std::string> cases[] = {
        many,
        with(many, {"--csv"}),
        with(many, {"--top", "4", "--bottom", "3"}),
        with(many, {"--csv", "--bottom", "6"}),
        long_k,
        // One exponent's k past 2^32, in pieces whose counts pass 2^32 in sum.
        {"--nmin", "1290000", "--nmax", "1290000", "--kmin", "1e13", "--kmax", "10020000000001",
         "--primes", "2", "--threads", "1", "--csv"},
        {"--nmin", "1290000", "--nmax", "1290001", "--kmin", "1e13", "--kmax", "10000400000001",
         "--primes", "30", "--form", "twin", "--threads", "1"},
        {"--nmin", "9", "--nmax", "8", "--kmin", "1", "--kmax", "9", "--primes", "3"},
    };
    for (const auto& args : cases) {
        run_result one = run_quarvel(args, "");
        ASSERT_EQ(one.status, 0);
        run_result r = ranks(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, one.out) << args[3];
        EXPECT_EQ(r.err, one.err);  // the note on an empty n range, said once
    }
    // The dialogue runs on rank 0, fed by mpirun's standard input.
    run_result asked = ranks({}, "1 60 1 999 50\n");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, run_quarvel({}, "1 60 1 999 50\n").out);
}

TEST_F(Mpi, OutputAndResume)
{
    const std::vector<std::string> args = {"--nmin", "1",      "--nmax", "400",      "--kmin",
                                           "1",      "--kmax", "5",      "--primes", "2"};
    std::string whole = run_quarvel(args, "").out;
    std::string file = dir + "/report";
    for (size_t cut : {size_t(0), size_t(40), whole.size() / 3, whole.size() - 2}) {
        set_file(file, whole.substr(0, cut));
        run_result r = ranks(with(args, {"-o", file, "--resume", "--threads", "1"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_bytes(file), whole) << "cut at " << cut;
    }
}

TEST_F(Mpi, RefusalsEndEveryRank)
{
    // The message of one process, once (mpirun may add its own after it).
    run_result one = run_quarvel({}, "1 2 1 9 0\n");
    run_result bad = ranks({}, "1 2 1 9 0\n");
    EXPECT_EQ(bad.status, 2);
    ASSERT_EQ(one.status, 2);
    EXPECT_EQ(bad.err.substr(0, one.err.size()), one.err);
    EXPECT_EQ(bad.err.find(one.err, 1), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out.find(":score="), std::string::npos);
    std::string file = dir + "/other";
    set_file(file, "not a report\n");
    run_result other = ranks({"--nmin", "1", "--nmax", "4", "--kmin", "1", "--kmax", "9",
                              "--primes", "3", "-o", file, "--resume"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("quarvel: --resume: " + file + ": line 1"), std::string::npos);
    EXPECT_EQ(file_bytes(file), "not a report\n");
}

// A scheduler's SIGTERM, or Ctrl+C, through mpirun: the report file holds
// the first lines of the whole report, each whole.
TEST_F(Mpi, SignalThroughMpirunLeavesWholeLines)
{
    std::vector<std::string> args = {"--nmin", "1000",   "--nmax",   "900000000", "--kmin",    "1",
                                     "--kmax", "400001", "--primes", "1000",      "--threads", "1"};
    std::string file = dir + "/report";
    for (int sig : {SIGTERM, SIGINT}) {
        unlink(file.c_str());
        use_mpirun();
        int null = open("/dev/null", O_WRONLY);
        child c = start_to_file(with(args, {"-o", file}), null);
        close(null);
        launcher.clear();
        ASSERT_GT(c.pid, 0);
        wait_for_bytes(file, 2000);
        kill(c.pid, sig);
        std::string err;
        read_rest(c.err, err);
        int status, got;
        wait_child(c, status, got);
        EXPECT_NE(status, 0);
        std::string cut = file_bytes(file);
        ASSERT_FALSE(cut.empty());
        ASSERT_EQ(cut.back(), '\n') << "signal " << sig;
        // The same exponents in a run of their own give the same text.
        size_t lines = size_t(std::count(cut.begin(), cut.end(), '\n'));
        ASSERT_GT(lines, 5u);
        auto part = args;
        part[3] = std::to_string(1000 + (lines - 5) - 1);
        part.resize(part.size() - 2);  // every core: the same text, sooner
        std::string head = run_quarvel(part, "").out;
        head.replace(head.find(" , n= 1000 to ") + 14, part[3].size(), "900000000");
        EXPECT_EQ(cut, head) << "signal " << sig;
    }
}

// The signal that mpirun passes on reaches rank 0's interrupt: a ranked run
// ends its file with the ranking of the lines written.
TEST_F(Mpi, SignalThroughMpirunWritesThePartialRanking)
{
    std::vector<std::string> args = {"--nmin",    "1000",   "--nmax", "900000000", "--kmin",
                                     "1",         "--kmax", "400001", "--primes",  "1000",
                                     "--threads", "1",      "--top",  "3"};
    std::string file = dir + "/ranked";
    use_mpirun();
    int null = open("/dev/null", O_WRONLY);
    child c = start_to_file(with(args, {"-o", file}), null);
    close(null);
    launcher.clear();
    ASSERT_GT(c.pid, 0);
    wait_for_bytes(file, 2000);
    kill(c.pid, SIGTERM);
    std::string err;
    read_rest(c.err, err);
    int status, got;
    wait_child(c, status, got);
    EXPECT_NE(status, 0);
    std::string out = file_bytes(file);
    const std::string head = "\nTop 3 by survivors, partial: n = 1000 to ";
    size_t title = out.find(head);
    ASSERT_NE(title, std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    // title is the empty line after the last report line.
    size_t last = out.rfind('\n', title - 2) + 1;
    std::string last_n = out.substr(last, out.find(' ', last) - last);
    EXPECT_EQ(out.substr(title + head.size(), last_n.size() + 6), last_n + " only ");
    EXPECT_EQ(std::count(out.begin() + long(title), out.end(), '\n'), 5);
}

TEST_F(Mpi, CandidateFilesAsOneProcessWritesThem)
{
    // --terms, and --input carried on with a ranking, on rank 0: the files
    // and reports of the plain run.
    const std::vector<std::string> scan = {
        "--nmin", "100",    "--nmax", "140",           "--kmin", "1", "--kmax",
        "20001",  "--pmax", "1e6",    "--no-progress", "-f",     "N", "--terms"};
    run_result plain = run_quarvel(with(scan, {dir + "/plain"}), "");
    run_result under = ranks(with(scan, {dir + "/ranks"}));
    ASSERT_EQ(under.status, 0) << under.err;
    EXPECT_EQ(under.out, plain.out);
    EXPECT_EQ(file_bytes(dir + "/ranks"), file_bytes(dir + "/plain"));
    const std::vector<std::string> on = {"-i", dir + "/plain",  "--pmax", "1e7", "--top",
                                         "2",  "--no-progress", "--terms"};
    plain = run_quarvel(with(on, {dir + "/plain2"}), "");
    under = ranks(with(on, {dir + "/ranks2"}));
    ASSERT_EQ(under.status, 0) << under.err;
    EXPECT_EQ(under.out, plain.out);
    EXPECT_EQ(file_bytes(dir + "/ranks2"), file_bytes(dir + "/plain2"));
}
