// --part and --merge: the shares of a run follow one another without gap or
// overlap; parts merged in any order give the bytes of one whole run (or its
// ranking); a gap, an overlap or a part of another run is refused naming
// the n range or the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "part.h"
#include "run_util.h"
#include "scratch_test.h"

using namespace quarvel;

namespace {

// Fixture for the tests that write files. Their paths are built under dir, which comes from
// ScratchTest.
class Merge : public ScratchTest {};

// The order of these arguments matters: the tests copy the list and patch values by position, [1]
// for nmin, [3] for nmax and [9] for the number of primes. The range n 90 to 160 holds 71
// exponents.
const std::vector<std::string> run = {"--nmin", "90",     "--nmax", "160",      "--kmin",
                                      "1",      "--kmax", "2001",   "--primes", "25"};

}  // namespace

// Walks the shares in order, with next as the first exponent not yet covered. A share starting
// later leaves a gap, one starting earlier overlaps.
TEST(Share, SharesTileTheRange)
{
    // Beside ordinary ranges: a single exponent, a reversed range (5 to 4) that counts as empty,
    // the full 32-bit range, and six exponents at its upper end.
    struct range {
        uint32_t nmin, nmax;
    } ranges[] = {{1, 40}, {0, 0}, {5, 4}, {7, 9}, {0, 4294967295u}, {4294967290u, 4294967295u}};
    for (const range& r : ranges) {
        // Widened before the subtraction: 0 to 4294967295 holds 4294967296 exponents, which would
        // wrap to 0 in 32 bits.
        uint64_t total = r.nmax < r.nmin ? 0 : uint64_t(r.nmax) - r.nmin + 1;
        for (uint32_t parts : {1u, 2u, 3u, 7u, 40u, 41u, 4294967295u}) {
            // 64 bits, because after a range that ends at 4294967295 the next exponent is
            // 4294967296.
            uint64_t next = r.nmin;
            // Of many parts, the first 50 and the last 50 shares.
            const bool skip = parts > 100;
            // i is 64 bits wide so that it can pass parts = 4294967295 and end the loop. With
            // skipping, i goes from 50 straight to parts - 49 = 4294967246, which leaves exactly
            // 50 shares to the end.
            for (uint64_t i = 1; i <= parts; i = (skip && i == 50) ? parts - 49 : i + 1) {
                share s = part_share(r.nmin, r.nmax, uint32_t(i), parts);
                if (skip && i == parts - 49)
                    next = s.first;  // after the skipped middle
                else
                    EXPECT_EQ(s.first, next)
                        << r.nmin << ".." << r.nmax << " " << i << "/" << parts;
                // Shares differ by at most one exponent: 40 exponents in 3 parts give 13 or 14
                // each, and with more parts than exponents a share holds 0 or 1.
                EXPECT_LE(s.count, total / parts + 1);
                EXPECT_GE(s.count, total / parts);
                next = s.first + s.count;
            }
            // The last share must end one past nmax, 41 for n 1 to 40. For the empty range next
            // must still be nmin, so no share may have claimed anything.
            EXPECT_EQ(next, r.nmin + total) << r.nmin << ".." << r.nmax << " /" << parts;
        }
    }
    // The formula itself: share 2 of 3 of n 1..40 is n 14 to 26.
    share s = part_share(1, 40, 2, 3);
    // With the tiling checked above, the shares are n 1 to 13, 14 to 26 and 27 to 40: the cuts lie
    // at 40 * i / 3 rounded down, so the odd exponent falls to the last share, not the first.
    EXPECT_EQ(s.first, 14u);
    EXPECT_EQ(s.count, 13u);
}

TEST_F(Merge, ShuffledPartsGiveTheWholeRun)
{
    // The references come from runs without --merge, so each comparison below sets merged files
    // against rows scored in one go.
    std::string whole = run_quarvel(with(run, {"--csv"}), "").out;
    std::string top = run_quarvel(with(run, {"--csv", "--top", "7"}), "").out;
    std::string bottom = run_quarvel(with(run, {"--csv", "--bottom", "5"}), "").out;
    // A fixed seed, so that a failing order of files comes back when the test is run again.
    std::mt19937 rng(12);
    for (uint32_t parts : {1u, 3u, 8u, 100u}) {  // 100 parts of 71 exponents: some are empty
        std::vector<std::string> files;
        for (uint32_t i = 1; i <= parts; ++i) {
            files.push_back(dir + "/part-" + std::to_string(i) + ".csv");
            std::string share = std::to_string(i) + "/" + std::to_string(parts);
            // --part is given without --csv and still has to write CSV, since the merge takes
            // nothing else. With 100 parts, 29 of these files hold no exponent and must be
            // accepted all the same.
            ASSERT_EQ(run_quarvel(with(run, {"--part", share, "-o", files.back()}), "").status, 0);
        }
        std::shuffle(files.begin(), files.end(), rng);
        run_result m = run_quarvel(with(with(run, {"--merge"}), files), "");
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(m.out, whole) << parts << " parts";
        // The ranking is made over the rows of all files together, so the shuffled order must not
        // show in it.
        EXPECT_EQ(run_quarvel(with(with(run, {"--top", "7", "--merge"}), files), "").out, top);
        EXPECT_EQ(run_quarvel(with(with(run, {"--bottom", "5", "--merge"}), files), "").out,
                  bottom);
    }
    // Parts from runs over n ranges of their own merge too; the whole goes
    // to --output.
    std::vector<std::string> files;
    // The later range comes first, so the merge has to put the files in order itself.
    for (auto r : {std::make_pair("120", "160"), std::make_pair("90", "119")}) {
        files.push_back(dir + "/range-" + r.first + ".csv");
        auto a = run;
        a[1] = r.first;
        a[3] = r.second;
        ASSERT_EQ(run_quarvel(with(a, {"--csv", "-o", files.back()}), "").status, 0);
    }
    std::string out = dir + "/merged.csv";
    run_result m = run_quarvel(with(with(run, {"-o", out, "--merge"}), files), "");
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(file_bytes(out), whole);
}

TEST_F(Merge, GapsOverlapsAndStrangersAreRefused)
{
    std::vector<std::string> p;
    for (const char* i : {"1", "2", "3", "4"}) {
        p.push_back(dir + "/p" + i + ".csv");
        ASSERT_EQ(
            run_quarvel(with(run, {"--part", std::string(i) + "/4", "-o", p.back()}), "").status,
            0);
    }
    // The shares of n 90..160 (71 exponents): 90-106, 107-124, 125-142, 143-160.
    std::string other = dir + "/other.csv", cut = dir + "/cut.csv", text = dir + "/text.txt";
    // Same exponents as share 2 but 26 primes instead of 25: the n ranges still fit together
    // without gap or overlap, so only scoring a row again can reveal the stranger.
    auto deeper = run;
    deeper[9] = "26";
    ASSERT_EQ(run_quarvel(with(deeper, {"--part", "2/4", "-o", other}), "").status, 0);
    std::string two = file_bytes(p[1]);
    // Losing 5 bytes breaks the last row, n 124, so the file counts as n 107 to 123. Beside the
    // whole share that is an overlap up to 123; in its place it leaves 124 missing.
    set_file(cut, two.substr(0, two.size() - 5));
    ASSERT_EQ(run_quarvel(with(run, {"-o", text}), "").status, 0);
    const std::string tail = " (expected the CSV parts of this run, from --part or --csv, with "
                             "the same answers)\n";
    struct refusal {
        std::vector<std::string> files;
        std::string err;
    } cases[] = {
        {{p[0], p[3], p[2]}, "quarvel: --merge: n 107 to 124 are in no part" + tail},
        {{p[1], p[2], p[3]}, "quarvel: --merge: n 90 to 106 are in no part" + tail},
        {{p[0], p[1], p[2]}, "quarvel: --merge: n 143 to 160 are in no part" + tail},
        {{p[0], p[1], p[2], p[3], p[2]},
         "quarvel: --merge: n 125 to 142 are in both " + p[2] + " and " + p[2] + tail},
        {{p[0], p[1], cut, p[2], p[3]},
         "quarvel: --merge: n 107 to 123 are in both " + p[1] + " and " + cut + tail},
        {{p[0], cut, p[2], p[3]}, "quarvel: --merge: n 124 are in no part" + tail},
        {{p[0], other, p[2], p[3]},
         "quarvel: --merge: " + other +
             ": n 107: scored again it gives another row: the part "
             "is from another run" +
             tail},
        {{p[0], text},
         "quarvel: --merge: " + text + ": line 1: not the CSV header of a run" + tail},
        {{p[0], dir + "/none.csv"},
         "quarvel: --merge: cannot open " + dir + "/none.csv: No such file or directory\n"},
    };
    for (const refusal& c : cases) {
        run_result r = run_quarvel(with(with(run, {"--merge"}), c.files), "");
        // Output must stay empty even when only the last share is missing, so the parts are
        // checked before the first row is written.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The merge's own output cannot be one of its parts.
    std::string first = file_bytes(p[0]);
    // The four parts are complete, so the clash of names is the only reason to refuse. It has to
    // be found before the output is opened for writing, or the part would be lost; the bytes are
    // compared for that.
    run_result same = run_quarvel(with(run, {"-o", p[0], "--merge", p[0], p[1], p[2], p[3]}), "");
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(same.err, "quarvel: --output " + p[0] + " and --merge " + p[0] +
                            " are the same file (expected a different file for each output, "
                            "and none that the run reads)\n");
    EXPECT_EQ(file_bytes(p[0]), first);
}

TEST(PartOptions, UsageErrors)
{
    const std::string hint = "; try 'quarvel --help'\n";
    // Begins with the quote that closes the rejected text; each case supplies the opening quote
    // and the text itself.
    const std::string bad_share =
        "\" is not a share (expected I/N with 1 <= I <= N, as 2/8)" + hint;
    struct usage {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--part", "0/4"}, "quarvel: --part: \"0/4" + bad_share},
        {{"--part", "5/4"}, "quarvel: --part: \"5/4" + bad_share},
        {{"--part", "3"}, "quarvel: --part: \"3" + bad_share},
        {{"--part", "1/"}, "quarvel: --part: \"1/" + bad_share},
        {{"--part", "+1/2"}, "quarvel: --part: \"+1/2" + bad_share},
        {{"--part", "1/4294967296"}, "quarvel: --part: \"1/4294967296" + bad_share},
        {{"--part", "1/2", "--top", "3"},
         "quarvel: --part writes every row for --merge and cannot rank (--top, --bottom); rank "
         "with --merge" +
             hint},
        {{"--part", "1/2", "--merge", "a.csv"},
         "quarvel: --part and --merge exclude each other: merge the parts in a run of their own" +
             hint},
        {{"--merge"}, "quarvel: --merge needs the part files (CSV) to merge" + hint},
        {{"--merge", "a.csv", "-o", "x", "--resume"},
         "quarvel: --merge writes a new file and cannot --resume" + hint},
        {{"--merge", "a.csv", "--top", "2", "--bottom", "2"},
         "quarvel: CSV holds one ranking: give --top or --bottom, not both" + hint},
        {{"a.csv"}, "quarvel: unexpected argument 'a.csv'" + hint},
    };
    for (const usage& c : cases) {
        // Standard input carries five numbers, enough for a run without options, so an option
        // error that went unnoticed would show up as a report on standard output.
        run_result r = run_quarvel(c.args, "1 2 3 4 5");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
}

// The picture of a merged run, and of a report carried on, is the picture
// of the whole run: every row reaches it, also those read back from files.
TEST_F(Merge, PicturesOfMergedAndResumedRunsAreTheWholeRunsPicture)
{
    auto a = run;
    a[3] = "400";
    std::string whole = dir + "/whole.svg";
    run_result one = run_quarvel(with(a, {"--csv", "--plot", whole}), "");
    // A build without picture support refuses --plot with status 2, which skips the test; another
    // failure is caught by the assertion below.
    if (one.status == 2 && one.err.find("plot") != std::string::npos)
        GTEST_SKIP() << "this build draws no pictures: " << one.err;
    ASSERT_EQ(one.status, 0) << one.err;
    std::vector<std::string> files;
    for (const char* i : {"3", "1", "2"}) {
        files.push_back(dir + "/p" + i + ".csv");
        ASSERT_EQ(
            run_quarvel(with(a, {"--part", std::string(i) + "/3", "-o", files.back()}), "").status,
            0);
    }
    std::string merged = dir + "/merged.svg";
    run_result m = run_quarvel(with(with(a, {"--plot", merged, "--merge"}), files), "");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, one.out);
    EXPECT_EQ(file_bytes(merged), file_bytes(whole));

    std::string text = dir + "/report.txt", cut_plot = dir + "/resumed.svg";
    std::string full = run_quarvel(a, "").out;
    // Cut at half the bytes, wherever that falls, so the last line left may be a partial one that
    // --resume has to complete.
    set_file(text, full.substr(0, full.size() / 2));
    run_result r = run_quarvel(with(a, {"-o", text, "--resume", "--plot", cut_plot}), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(text), full);
    // The reference picture was drawn by a CSV run and this one by a resumed text report, so the
    // picture must depend on the rows alone and not on the output format.
    EXPECT_EQ(file_bytes(cut_plot), file_bytes(whole));
}
