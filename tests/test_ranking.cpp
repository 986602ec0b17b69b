// Both ends of the ranking: --bottom as the mirror of --top, both in text,
// one in CSV, the partial ranking written when an interrupt ends the run,
// and exponents past 2^31 printed unsigned in CSV so that rows sort by n.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "run_util.h"

namespace {

const std::vector<std::string> run = {"--nmin", "0",      "--nmax", "400",      "--kmin",
                                      "1",      "--kmax", "301",    "--primes", "30"};

}  // namespace

TEST(Bottom, RankingIsTheSortOfTheFullRun)
{
    std::vector<std::string> rows = split_lines(run_quarvel(with(run, {"--csv"}), "").out);
    ASSERT_EQ(rows.size(), 402u);
    std::vector<std::pair<long, std::string>> all;
    for (size_t i = 1; i < rows.size(); ++i)
        all.push_back({std::stol(fields(rows[i])[1]), rows[i]});
    // Fewest survivors first; equal counts keep the scan's order (smaller n).
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const char* n : {"1", "9", "401", "5000"}) {
        std::vector<std::string> got =
            split_lines(run_quarvel(with(run, {"--csv", "--bottom", n}), "").out);
        size_t want = std::min<size_t>(std::stoul(n), all.size());
        ASSERT_EQ(got.size(), want + 1) << n;
        for (size_t i = 0; i < want; ++i)
            EXPECT_EQ(got[i + 1], all[i].second) << "rank " << i + 1;
    }
    // In text, top and then bottom follow the report lines.
    run_result text = run_quarvel(with(run, {"--bottom", "2", "--top", "3"}), "");
    std::vector<std::string> lines = split_lines(text.out);
    ASSERT_EQ(lines.size(), 5u + 401u + 5u + 4u);
    EXPECT_EQ(lines[407], "Top 3 by survivors (rank : n survivors score):");
    EXPECT_EQ(lines[411], "");
    EXPECT_EQ(lines[412], "Bottom 2 by survivors (rank : n survivors score):");
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> f = fields(all[i].second);
        EXPECT_EQ(lines[413 + i],
                  " " + std::to_string(i + 1) + " : " + f[0] + " " + f[1] + " " + f[3]);
    }
    run_result both = run_quarvel(with(run, {"--csv", "--top", "2", "--bottom", "2"}), "");
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "quarvel: CSV holds one ranking: give --top or --bottom, not both; try "
                        "'quarvel --help'\n");
    run_result bad = run_quarvel({"--bottom", "0"}, "");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "quarvel: --bottom: \"0\" is not a ranking size (expected 1 to 1000000); "
                       "try 'quarvel --help'\n");
}

TEST(Csv, ExponentsPast2To31AreUnsigned)
{
    std::vector<std::string> args = {"--nmin", "2147483646", "--nmax", "2147483650", "--kmin",
                                     "1",      "--kmax",     "9",      "--primes",   "3"};
    std::vector<std::string> rows = split_lines(run_quarvel(with(args, {"--csv"}), "").out);
    std::vector<std::string> lines = split_lines(run_quarvel(args, "").out);
    ASSERT_EQ(rows.size(), 6u);
    ASSERT_EQ(lines.size(), 5u + 5u);
    for (size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string> f = fields(rows[i]);
        ASSERT_EQ(f.size(), 8u);
        uint32_t n = uint32_t(2147483646u + (i - 1));
        EXPECT_EQ(f[0], std::to_string(n));
        // The text line shows the same exponents in signed form.
        std::string signed_n = std::to_string(int32_t(n));
        EXPECT_EQ(lines[4 + i].substr(0, signed_n.size() + 2), signed_n + " :");
        for (int k : {4, 6}) {
            EXPECT_GE(std::stoul(f[k]), 2147483646u);
            EXPECT_LE(std::stoul(f[k]), n);
        }
    }
    EXPECT_EQ(split_lines(run_quarvel(with(args, {"--csv", "--top", "1"}), "").out).size(), 2u);
}

// An interrupt ends a ranked run: the ranking of the exponents reported so
// far follows the last whole line, as a run over just those would rank them.
TEST(Partial, InterruptWritesTheRankingSoFar)
{
    std::vector<std::string> args = {"--nmin", "1000",   "--nmax",   "900000000", "--kmin",    "1",
                                     "--kmax", "400001", "--primes", "1000",      "--threads", "1"};
    // Every signal that ends a run on a scheduler's time limit or a lost
    // terminal leaves the ranking.
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        for (bool csv : {false, true}) {
            SCOPED_TRACE(signo);
            auto a = csv ? with(args, {"--csv", "--bottom", "4"})
                         : with(args, {"--top", "3", "--bottom", "2"});
            // Text: wait for some lines. CSV writes nothing before the end, so
            // there is no sign that a row is taken: wait after the header, and
            // longer again while the interrupt comes before the first row.
            std::string out, err;
            int status = 0, sig = 0;
            for (int wait_ms = 200; wait_ms <= 51200; wait_ms *= 4) {
                char path[] = "/tmp/quarvel-rank-XXXXXX";
                int fd = mkstemp(path);
                ASSERT_GE(fd, 0);
                child c = start_to_file(a, fd);
                ASSERT_GT(c.pid, 0);
                wait_for_bytes(path, csv ? 60u : 2000u);
                if (csv)
                    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
                kill(c.pid, signo);
                err.clear();
                read_rest(c.err, err);
                wait_child(c, status, sig);
                close(fd);
                out = file_bytes(path);
                unlink(path);
                if (!csv || err.find("covers") != std::string::npos)
                    break;
                EXPECT_EQ(err,
                          "quarvel: interrupted before the first exponent was done: no ranking\n");
                EXPECT_EQ(out,
                          "n,survivors,candidates,score,best_n,best_score,worst_n,worst_score\n");
            }
            EXPECT_EQ(sig, signo);
            ASSERT_EQ(out.back(), '\n');
            if (csv) {
                // The note tells how far the ranking goes.
                const std::string note = "quarvel: interrupted: the ranking covers n = 1000 to ";
                ASSERT_EQ(err.substr(0, note.size()), note) << err;
                std::string last =
                    err.substr(note.size(), err.find(' ', note.size()) - note.size());
                EXPECT_EQ(err, note + last + " only\n");
                auto whole = a;
                whole[3] = last;
                EXPECT_EQ(out, run_quarvel(whole, "").out);
                continue;
            }
            EXPECT_EQ(err, "");
            size_t title = out.find("\nTop 3 by survivors, partial: n = 1000 to ");
            ASSERT_NE(title, std::string::npos) << out.substr(out.size() - 300);
            std::string report = out.substr(0, title);
            size_t last_line = report.rfind('\n', report.size() - 2) + 1;
            std::string last = report.substr(last_line, report.find(' ', last_line) - last_line);
            // A run over the reported exponents, with the same rankings.
            auto whole = a;
            whole[3] = last;
            std::string expect = run_quarvel(whole, "").out;
            std::string partial = ", partial: n = 1000 to " + last + " only";
            for (const char* end_name : {"\nTop 3 by survivors", "\nBottom 2 by survivors"}) {
                size_t at = expect.find(end_name);
                ASSERT_NE(at, std::string::npos);
                expect.insert(at + std::string(end_name).size(), partial);
            }
            size_t range = expect.find(" , n= 1000 to ") + 14;
            expect.replace(range, last.size(), "900000000");
            EXPECT_EQ(out, expect);
        }
}
