// The files a run reads and writes: no output over another output or over an
// input (status 2 before any work, every file as it was), outputs that are
// not regular files written as streams, inputs that are not regular files
// refused, and report files that look whole but are not (NUL bytes, a cut
// fragment after a finished report, tampered middle lines) judged as such.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_util.h"
#include "scratch_test.h"

namespace {

class Files : public ScratchTest {};

const std::vector<std::string> run = {"--nmin", "1", "--nmax",   "40", "--kmin",       "1",
                                      "--kmax", "5", "--primes", "2",  "--no-progress"};

const char same[] = " are the same file (expected a different file for each output, and none "
                    "that the run reads)\n";

}  // namespace

TEST_F(Files, ClashesAreRefusedBeforeAnything)
{
    const std::string rep = dir + "/r.svg", part = dir + "/p1.svg", csv = dir + "/p2.csv";
    set_file(rep, "a report\n");
    set_file(part, "a part\n");
    ASSERT_EQ(symlink(rep.c_str(), (dir + "/link.svg").c_str()), 0);
    struct clash {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-o", rep, "--plot", rep}, "quarvel: --output " + rep + " and --plot " + rep + same},
        {{"-o", rep, "--resume", "--plot", rep},
         "quarvel: --output " + rep + " and --plot " + rep + same},
        {{"-o", rep, "--plot", dir + "/link.svg"},
         "quarvel: --output " + rep + " and --plot " + dir + "/link.svg" + same},
        // Not there yet: the same resolved path.
        {{"-o", dir + "/new.svg", "--plot",
          dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/new.svg"},
         "quarvel: --output " + dir + "/new.svg and --plot " + dir + "/../" +
             dir.substr(dir.rfind('/') + 1) + "/new.svg" + same},
        {{"--plot", part, "--merge", part, csv},
         "quarvel: --plot " + part + " and --merge " + part + same},
        {{"-o", part, "--merge", csv, part},
         "quarvel: --output " + part + " and --merge " + part + same},
        {{"-o", rep, "--terms", rep}, "quarvel: --output " + rep + " and --terms " + rep + same},
        {{"--terms", part, "--input", part},
         "quarvel: --terms " + part + " and --input " + part + same},
        // The state that checkpoints keep beside the report.
        {{"-o", dir + "/new", "--terms", dir + "/new.state"},
         "quarvel: --checkpoint " + dir + "/new.state and --terms " + dir + "/new.state" + same},
    };
    for (const clash& c : cases) {
        // Answers left to the dialogue: nothing is asked either.
        run_result r = run_quarvel(with({"--primes", "2"}, c.args), "1 40 1 5\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_bytes(rep), "a report\n");
        EXPECT_EQ(file_bytes(part), "a part\n");
        EXPECT_FALSE(access((dir + "/new.svg").c_str(), F_OK) == 0);
    }
}

TEST_F(Files, OutputsThatAreNotRegularFilesAreStreams)
{
    std::string whole = run_quarvel(run, "").out;
    for (const char* dev : {"/dev/null", "/dev/stdout"}) {
        run_result r = run_quarvel(with(run, {"-o", dev}), "");
        EXPECT_EQ(r.status, 0) << dev << ": " << r.err;
        EXPECT_EQ(r.err, "") << dev;
        EXPECT_EQ(r.out, std::string(dev) == "/dev/stdout" ? whole : "") << dev;
    }
    run_result full = run_quarvel(with(run, {"-o", "/dev/full"}), "");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "quarvel: cannot write /dev/full: No space left on device\n");
    // A pipe: a reader takes the whole report.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    run_result p = run_quarvel(with(run, {"-o", fifo}), "");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(fd_bytes(rd), whole);
    close(rd);
}

TEST_F(Files, InputsThatAreNotRegularFilesAreRefused)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct input {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--merge", fifo}, "quarvel: --merge: " + fifo + " is a pipe (expected a regular file)\n"},
        {{"--merge", "/dev/zero"},
         "quarvel: --merge: /dev/zero is a device (expected a regular file)\n"},
        {{"--merge", dir}, "quarvel: --merge: " + dir + " is a folder (expected a regular file)\n"},
        {{"-o", fifo, "--resume"},
         "quarvel: --resume: " + fifo +
             " is not a regular file (expected the report file of a cut-off run)\n"},
    };
    for (const input& c : cases) {
        run_result r = run_quarvel_from(with(run, c.args), -1, 20);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Files, ReportsThatAreNotWhole)
{
    std::string text = run_quarvel(run, "").out;
    std::string csv = run_quarvel(with(run, {"--csv"}), "").out;
    const std::string file = dir + "/report";
    // A file that never held a line is no report; NUL bytes after lines are
    // what a power loss leaves, and go.
    set_file(file, std::string(100, '\0'));
    run_result nul = run_quarvel(with(run, {"-o", file, "--resume"}), "");
    EXPECT_EQ(nul.status, 2);
    EXPECT_NE(nul.err.find(file + ": line 1: holds NUL bytes before any whole line"),
              std::string::npos)
        << nul.err;
    EXPECT_EQ(file_bytes(file), std::string(100, '\0'));
    for (const std::string& tail : {std::string(100, '\0'), std::string("101 :sc")}) {
        set_file(file, text + tail);
        run_result r = run_quarvel(with(run, {"-o", file, "--resume"}), "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_bytes(file), text);
    }
    // A finished report that may only be read needs nothing.
    set_file(file, text);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    if (access(file.c_str(), W_OK) != 0) {  // root writes it anyway
        run_result r = run_quarvel(with(run, {"-o", file, "--resume"}), "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        set_file(dir + "/short", "");
        std::string cut = text.substr(0, text.size() - 70);
        unlink(file.c_str());
        set_file(file, cut);
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        run_result ro = run_quarvel(with(run, {"-o", file, "--resume"}), "");
        EXPECT_EQ(ro.status, 2);
        EXPECT_NE(ro.err.find(file + " cannot be written"), std::string::npos) << ro.err;
        EXPECT_EQ(file_bytes(file), cut);
    }
    chmod(file.c_str(), 0644);

    // Tampered middle lines: a score that a count gives, but not the best and
    // worst that follow; a CSV row with another count and its score.
    auto edit = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        return at == std::string::npos ? std::string("(no such text)")
                                       : s.replace(at, from.size(), to);
    };
    std::string text20 = text.substr(text.find("\n20 :") + 1);
    text20 = text20.substr(0, text20.find('\n') + 1);
    std::string csv20 = csv.substr(csv.find("\n20,") + 1);
    csv20 = csv20.substr(0, csv20.find('\n') + 1);
    std::string other = text20.find("66.666667 (") != std::string::npos
                            ? edit(text20, "66.666667 (", "33.333333 (")
                            : edit(text20, "33.333333 (", "66.666667 (");
    std::string row = edit(
        csv20, csv20.find(",2,3,") != std::string::npos ? ",2,3,66.666667," : ",1,3,33.333333,",
        csv20.find(",2,3,") != std::string::npos ? ",1,3,33.333333," : ",2,3,66.666667,");
    struct tamper {
        std::string bytes;
        std::vector<std::string> args;
    } cases[] = {
        {edit(text, text20, other), run},
        {edit(text, text20, edit(text20, "(+ : ", "(+ : 1")), run},
        {edit(csv, csv20, row), with(run, {"--csv"})},
    };
    for (const tamper& c : cases) {
        set_file(file, c.bytes);
        run_result r = run_quarvel(with(c.args, {"-o", file, "--resume"}), "");
        EXPECT_EQ(r.status, 2) << c.bytes;
        EXPECT_NE(r.err.find(file + ": line "), std::string::npos) << r.err;
        EXPECT_EQ(file_bytes(file), c.bytes);
    }
    // A forged row in a part of a merge.
    const std::string part = dir + "/part.csv";
    set_file(part, edit(csv, csv20, row));
    run_result m = run_quarvel(with(run, {"--merge", part}), "");
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("quarvel: --merge: " + part + ": line "), std::string::npos) << m.err;
    EXPECT_EQ(m.out, "");
}

// Exponents past 2^31 print as negative numbers in text and unsigned in CSV:
// either way a cut report is carried on and parts merge across 2^31.
TEST_F(Files, ResumeAndMergeAcross2To31)
{
    const std::vector<std::string> far = {"--nmin",   "2147483630", "--nmax",       "2147483665",
                                          "--kmin",   "1",          "--kmax",       "9",
                                          "--primes", "3",          "--no-progress"};
    const std::string file = dir + "/far";
    for (bool csv : {false, true}) {
        auto args = csv ? with(far, {"--csv"}) : far;
        std::string whole = run_quarvel(args, "").out;
        ASSERT_NE(whole.find(csv ? "\n2147483648," : "\n-2147483648 :"), std::string::npos);
        for (const char* before : {"\n2147483640", "\n-2147483640", "\n-2147483636"}) {
            size_t at = whole.find(before);
            if (at == std::string::npos)
                continue;
            set_file(file, whole.substr(0, at + 5));
            run_result r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(file_bytes(file), whole) << before;
        }
    }
    std::vector<std::string> parts;
    for (const char* share : {"2/3", "1/3", "3/3"}) {
        parts.push_back(dir + "/part" + share[0]);
        set_file(parts.back(), run_quarvel(with(far, {"--part", share}), "").out);
    }
    run_result m = run_quarvel(with(with(far, {"--merge"}), parts), "");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, run_quarvel(with(far, {"--csv"}), "").out);
}
