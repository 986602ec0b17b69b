// --output and --resume: a report cut at any point (inside the header,
// inside a line, at a line end, by a real Ctrl+C) is carried on to the very
// bytes of one whole run; a file of another run, or no report at all, is
// refused with status 2 and left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "run_util.h"
#include "scratch_test.h"

namespace {

class Resume : public ScratchTest {};

// Best and worst change often here (three candidates), so a wrong rebuild
// of the extremes shows in the next line.
const std::vector<std::string> run = {"--nmin", "1",      "--nmax", "40",       "--kmin",
                                      "1",      "--kmax", "5",      "--primes", "2"};

// Cut points: every byte of the header, the first line's start, middle and
// end, somewhere in the middle, the last line's end less one, the whole.
std::vector<size_t> cuts(const std::string& full)
{
    size_t head = full.find(full.find(":score=") != std::string::npos ? "\n\n" : "\n") + 1;
    if (full.find(":score=") != std::string::npos)
        ++head;
    std::vector<size_t> v;
    for (size_t i = 0; i <= head; ++i)
        v.push_back(i);
    size_t first_end = full.find('\n', head) + 1;
    for (size_t i : {head + 1, head + 10, first_end - 1, first_end, first_end + 1, full.size() / 2,
                     full.size() - 1, full.size()})
        v.push_back(i);
    return v;
}

}  // namespace

TEST_F(Resume, OutputHoldsTheBytesOfStandardOutput)
{
    for (const char* form : {"--no-progress", "--csv"}) {
        auto args = with(run, {form});
        run_result plain = run_quarvel(args, "");
        ASSERT_EQ(plain.status, 0);
        std::string file = dir + "/out";
        run_result r = run_quarvel(with(args, {"--output", file}), "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(file_bytes(file), plain.out) << form;
        // Asked answers: the prompts stay on the terminal side, the file
        // gets the same bytes.
        run_result asked = run_quarvel({form, "-o", file, "--nmin", "1"}, "40 1 5 2\n");
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(file_bytes(file), plain.out) << form;
        EXPECT_NE((asked.out + asked.err).find(" nmax ? "), std::string::npos);
        EXPECT_EQ(asked.out.find("Quarvel V"), std::string::npos);
    }
}

TEST_F(Resume, EveryCutCarriesOnToTheWholeRun)
{
    for (bool csv : {false, true}) {
        auto args = csv ? with(run, {"--csv"}) : run;
        std::string full = run_quarvel(args, "").out;
        std::string file = dir + "/cut";
        for (size_t cut : cuts(full)) {
            set_file(file, full.substr(0, cut));
            run_result r = run_quarvel(with(args, {"-o", file, "--resume", "--threads", "3"}), "");
            EXPECT_EQ(r.status, 0) << "cut at " << cut << ": " << r.err;
            EXPECT_EQ(r.err, "") << "cut at " << cut;
            EXPECT_EQ(file_bytes(file), full) << (csv ? "CSV" : "text") << " cut at " << cut;
        }
        // A missing file is a plain run.
        unlink(file.c_str());
        EXPECT_EQ(run_quarvel(with(args, {"-o", file, "--resume"}), "").status, 0);
        EXPECT_EQ(file_bytes(file), full);
        // What a power loss can leave: zeros in place of the last lines.
        std::string zeroed = full.substr(0, full.size() / 2) + std::string(300, '\0');
        set_file(file, zeroed);
        EXPECT_EQ(run_quarvel(with(args, {"-o", file, "--resume"}), "").status, 0);
        EXPECT_EQ(file_bytes(file), full);
    }
}

TEST_F(Resume, PartCarriesOn)
{
    auto args = with(run, {"--part", "2/3"});
    std::string part = run_quarvel(args, "").out;
    ASSERT_EQ(part.substr(0, 4), "n,su");
    // Share 2 of the 40 exponents from 1: 1 + 40/3 = 14 to 1 + 80/3 - 1 = 26.
    ASSERT_EQ(part.substr(part.find('\n') + 1, 3), "14,");
    ASSERT_EQ(part.substr(part.rfind('\n', part.size() - 2) + 1, 3), "26,");
    std::string file = dir + "/part";
    set_file(file, part.substr(0, part.size() / 2 + 3));
    EXPECT_EQ(run_quarvel(with(args, {"-o", file, "--resume"}), "").status, 0);
    EXPECT_EQ(file_bytes(file), part);
}

TEST_F(Resume, CompleteReportIsLeftAlone)
{
    std::string file = dir + "/done";
    ASSERT_EQ(run_quarvel(with(run, {"-o", file}), "").status, 0);
    std::string full = file_bytes(file);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run_result r = run_quarvel(with(run, {"-o", file, "--resume"}), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(file_bytes(file), full);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(Resume, OtherRunsAndOtherFilesAreRefused)
{
    std::string text = run_quarvel(run, "").out;
    std::string csv = run_quarvel(with(run, {"--csv"}), "").out;
    size_t mid = text.find("\n20 :") + 1;
    std::string line20 = text.substr(mid, text.find('\n', mid) + 1 - mid);
    auto edit = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        return at == std::string::npos ? std::string("(no such text)")
                                       : s.replace(at, from.size(), to);
    };
    struct refusal {
        const char* what;
        std::string bytes;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"other k range",
         run_quarvel({"--nmin", "1", "--nmax", "40", "--kmin", "1", "--kmax", "7", "--primes", "2"},
                     "")
             .out.substr(0, 300),
         run, "line 3: not the header of this run"},
        {"other depth, same header but pmax",
         run_quarvel({"--nmin", "1", "--nmax", "40", "--kmin", "1", "--kmax", "5", "--primes", "3"},
                     "")
             .out.substr(0, 300),
         run, "line 4: not the header of this run"},
        {"CSV for a text run", csv, run, "line 1"},
        {"text for a CSV run", text, with(run, {"--csv"}), "line 1: not the CSV header"},
        {"a line left out", edit(text, line20, ""), run, "n 21 where 20 comes next"},
        {"past nmax", text + "41 :score= 0.000000 (+ : 1 -> 0.000000 , - : 1 -> 0.000000)\n", run,
         "line 46: n 41 lies outside"},
        {"a ranking after the report", text + "\nTop 1 by survivors (rank : n survivors score):\n",
         run, "line 46: not a report line"},
        {"a score no count gives",
         edit(text.substr(0, mid + line20.size()), "20 :score= ", "20 :score= 1"), run,
         "the score 1"},
        {"an edited best",
         edit(text.substr(0, mid + line20.size()), line20, edit(line20, "(+ : ", "(+ : 1")), run,
         "line 25: the best and worst are not those that the lines before leave"},
        {"CSV of other candidates", edit(csv.substr(0, 200), ",3,", ",4,"), with(run, {"--csv"}),
         "candidates 4 where this run has 3"},
        {"a blank inside a row", edit(csv, "\n7,", "\n7 ,"), with(run, {"--csv"}),
         "line 8: not a CSV row"},
        {"not a report", "hello\n", run, "line 1: not the header"},
        {"a long line", std::string(4000, 'x'), with(run, {"--csv"}), "line 1"},
    };
    std::string file = dir + "/other";
    for (const refusal& c : cases) {
        set_file(file, c.bytes);
        run_result r = run_quarvel(with(c.args, {"--output", file, "--resume"}), "");
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find("quarvel: --resume: " + file + ": "), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(file_bytes(file), c.bytes) << c.what;
    }
    // Neither a directory nor a pipe can be read back as a report.
    run_result d = run_quarvel(with(run, {"-o", dir, "--resume"}), "");
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(d.err, "quarvel: --output: " + dir + " is a folder (expected a file name)\n");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_result p = run_quarvel(with(run, {"-o", fifo, "--resume"}), "");
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "quarvel: --resume: " + fifo +
                         " is not a regular file (expected the report file of a cut-off run)\n");
}

TEST_F(Resume, UsageErrors)
{
    const std::string hint = "; try 'quarvel --help'\n";
    struct usage {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--resume"}, "quarvel: --resume needs --output FILE, the report to continue" + hint},
        {{"-o", "x", "--resume", "--csv", "--top", "3"},
         "quarvel: --resume cannot carry on a ranked CSV (--csv with --top or --bottom), which "
         "holds only the ranked rows; rank a finished CSV with --merge" +
             hint},
        {{"-o"}, "quarvel: option '-o' needs a value" + hint},
        {{"--output="}, "quarvel: --output: the file name is empty (expected a path)" + hint},
    };
    for (const usage& c : cases) {
        run_result r = run_quarvel(c.args, "1 2 3 4 5");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
    run_result r = run_quarvel(with(run, {"-o", dir + "/no/such/dir/file"}), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quarvel: --output: " + dir + "/no/such/dir/file: folder " + dir +
                         "/no/such/dir does not exist\n");
}

TEST_F(Resume, AfterCtrlC)
{
    std::vector<std::string> args = {"--nmin", "1000",   "--nmax", "16000",    "--kmin",
                                     "1",      "--kmax", "400001", "--primes", "1000"};
    std::string file = dir + "/ctrl-c";
    int null = open("/dev/null", O_WRONLY);
    child c = start_to_file(with(args, {"-o", file, "--threads", "1"}), null);
    close(null);
    ASSERT_GT(c.pid, 0);
    // Wait for a few report lines after the header, then interrupt.
    wait_for_bytes(file, 400);
    kill(c.pid, SIGINT);
    std::string err;
    read_rest(c.err, err);
    int status, sig;
    wait_child(c, status, sig);
    ASSERT_EQ(sig, SIGINT) << "the run ended before the interrupt";
    std::string cut = file_bytes(file);
    ASSERT_EQ(cut.back(), '\n');
    run_result r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
    EXPECT_EQ(r.status, 0);
    std::string whole = run_quarvel(args, "").out;
    EXPECT_LT(cut.size(), whole.size());
    EXPECT_EQ(whole.substr(0, cut.size()), cut);
    EXPECT_EQ(file_bytes(file), whole);
}

// A ranked run cut by each signal a user or a scheduler sends leaves its
// partial ranking; --resume drops it, rebuilds the ranking from the file's
// rows and ends the file as one uninterrupted ranked run.
TEST_F(Resume, RankedRunCutBySignalEndsAsOneRun)
{
    std::vector<std::string> args = {"--nmin", "1000",   "--nmax",   "16000",    "--kmin",
                                     "1",      "--kmax", "400001",   "--primes", "1000",
                                     "--top",  "5",      "--bottom", "3"};
    std::string whole = run_quarvel(args, "").out;
    std::string file = dir + "/ranked";
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        unlink(file.c_str());
        int null = open("/dev/null", O_WRONLY);
        child c = start_to_file(with(args, {"-o", file, "--threads", "1"}), null);
        close(null);
        ASSERT_GT(c.pid, 0);
        wait_for_bytes(file, 400);
        kill(c.pid, signo);
        std::string err;
        read_rest(c.err, err);
        int status, sig;
        wait_child(c, status, sig);
        ASSERT_EQ(sig, signo) << "the run ended before the signal";
        std::string cut = file_bytes(file);
        ASSERT_NE(cut.find(", partial: n = 1000 to "), std::string::npos);
        run_result r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_bytes(file), whole);
        // Finished, it is left alone.
        run_result again = run_quarvel(with(args, {"-o", file, "--resume"}), "");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(file_bytes(file), whole);
    }
    // A partial ranking after the last row: only the full one is written.
    size_t title = whole.find("\nTop 5");
    set_file(file, whole.substr(0, title) +
                       "\nTop 5 by survivors, partial: n = 1000 to 16000 only (rank : n "
                       "survivors score):\n 1 : 10");
    run_result r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(file), whole);
    // A cut line after the whole ranking goes, as a cut line does.
    set_file(file, whole + "16001 :sc");
    r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(file), whole);
}

// Past 10^8 candidates several survivor counts print as one score: a
// ranked run carried on scores such lines again, so that its ranking is
// the one of the whole run.
TEST_F(Resume, RankedRunPastTenToTheEightCandidates)
{
    std::vector<std::string> args = {"--nmin", "5",      "--nmax",     "8",        "--kmin",
                                     "1",      "--kmax", "2000000001", "--primes", "30",
                                     "--top",  "3",      "--bottom",   "1",        "--no-progress"};
    std::string whole = run_quarvel(args, "").out;
    size_t third = whole.find("\n7 :score=");
    ASSERT_NE(third, std::string::npos) << whole;
    std::string file = dir + "/long-k";
    set_file(file, whole.substr(0, third + 1));
    run_result r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(file), whole);
}
