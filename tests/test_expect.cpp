// --expect as users see it: the CSV column, the ranking's lines and the
// closing total, each E(n) as the run's survivors give it; the parts of a
// merge and a resumed report end as one whole run does; and bad --test-time
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "heuristic.h"
#include "mertens.h"
#include "primes.h"
#include "quarvel/scan.h"
#include "report.h"
#include "resume.h"
#include "run_util.h"
#include "scratch_test.h"

using namespace quarvel;

namespace {

// Compares what the program prints with E(n) values worked out here. A run without --expect
// supplies the survivor counts, expected_of_rows turns them into E(n) through the library's own
// expectation functions, and g6 renders them so that whole lines can be compared as text. The
// sieve parameters are therefore held twice, as command line options and as sieve_params, and the
// two must change together. Most tests start the program as a child process, while the last also
// calls the resume code directly to see the total before it is rounded. Tests on this fixture keep
// their files under its dir.
class Expect : public ScratchTest {};

// The order matters: the index is cast to sieve_form, and indexes from 2 on are taken as the forms
// that count pairs.
const char* const form_names[] = {"+1", "-1", "twin", "sg"};

// expected_of_rows repeats these ranges and the depth, and the ranking check subtracts the 60, so
// a change here has to be made there too.
std::vector<std::string> run_of(const char* form)
{
    return {"--nmin",   "60",  "--nmax", "75", "--kmin",       "1", "--kmax", "3001",
            "--primes", "100", "--form", form, "--no-progress"};
}

std::string g6(double v)
{
    char b[48];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// E(n) of each row of a CSV without the column, in n order.
std::vector<double> expected_of_rows(const std::string& csv, sieve_form form)
{
    std::vector<std::string> lines = split_lines(csv);
    std::vector<double> e;
    sieve_params sp;
    sp.nmin = 60;
    sp.nmax = 75;
    sp.kmin = 1;
    sp.kmax = 3001;
    // Entry 99 is the hundredth of the table, the depth that --primes 100 reaches.
    sp.pmax = prm[99];
    sp.form = form;
    expectation x;
    start_expectation(x, sp);
    // A twin or sg candidate stands for two numbers, so the product is taken with 2 for those
    // forms and 1 for the others.
    x.product = odd_prime_product(sp.pmax, form == form_twin || form == form_sg ? 2 : 1);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = fields(lines[i]);
        e.push_back(expected_count(x, uint32_t(std::stoul(f[0])), uint32_t(std::stoul(f[1]))));
    }
    return e;
}

}  // namespace

TEST_F(Expect, ColumnRankingAndTotal)
{
    for (int f = 0; f < 4; ++f) {
        std::vector<std::string> run = run_of(form_names[f]);
        std::string plain = run_quarvel(with(run, {"--csv"}), "").out;
        run_result csv = run_quarvel(with(run, {"--csv", "--expect"}), "");
        ASSERT_EQ(csv.status, 0) << csv.err;
        std::vector<double> e = expected_of_rows(plain, sieve_form(f));
        std::vector<std::string> want = split_lines(plain), got = split_lines(csv.out);
        // The sizes must agree before the loop indexes both lists and e, which has one entry fewer
        // because the header gives none.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got[0], want[0] + ",expected");
        double total = 0;
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i], want[i] + "," + g6(e[i - 1])) << form_names[f];
            total += e[i - 1];
        }

        // The text report: its lines as without --expect, the ranking's
        // lines with E(n), then the total.
        std::string text = run_quarvel(with(run, {"--top", "3"}), "").out;
        run_result ex = run_quarvel(with(run, {"--top", "3", "--expect"}), "");
        ASSERT_EQ(ex.status, 0) << ex.err;
        // The match starts at the newline before the title, so the part before it is the report's
        // rows, and title + 1 is where the ranking begins.
        size_t title = text.find("\nTop 3 by survivors");
        ASSERT_NE(title, std::string::npos);
        EXPECT_EQ(ex.out.substr(0, title), text.substr(0, title));
        std::vector<std::string> rank = split_lines(text.substr(title + 1));
        std::vector<std::string> lines = split_lines(ex.out.substr(title + 1));
        // The two extra lines are the blank one and the closing total.
        ASSERT_EQ(lines.size(), rank.size() + 2);
        EXPECT_EQ(lines[0], "Top 3 by survivors (rank : n survivors score expected):");
        for (size_t i = 1; i < rank.size(); ++i) {
            // A ranking line reads "rank : n ...", so n starts three characters after the " : " is
            // found, and stoul stops at the next space. Rows start at n = 60, hence e[n - 60]: n =
            // 62 takes e[2].
            uint32_t n = uint32_t(std::stoul(rank[i].substr(rank[i].find(" : ") + 3)));
            EXPECT_EQ(lines[i], rank[i] + " expected " + g6(e[n - 60]));
        }
        const bool pairs = f >= 2;
        EXPECT_EQ(lines[rank.size()], "");
        // The chance is 1 - exp(-total), written with expm1 to keep its digits when the total is
        // tiny. A total of 3 gives 95.0213 %.
        EXPECT_EQ(lines.back(), "expected: " + g6(total) + (pairs ? " pairs" : " primes") +
                                    " (chance of at least one: " + g6(100 * -std::expm1(-total)) +
                                    " %)");
    }
}

TEST_F(Expect, MergeKeepsTheColumnAndRefusesMixing)
{
    std::vector<std::string> run = run_of("twin");
    std::string whole = run_quarvel(with(run, {"--csv", "--expect"}), "").out;
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        std::string file = dir + "/part" + std::to_string(i);
        std::vector<std::string> extra = {"--part", std::to_string(i) + "/3", "-o", file,
                                          "--expect"};
        ASSERT_EQ(run_quarvel(with(run, extra), "").status, 0);
        files.push_back(file);
    }
    std::vector<std::string> merge = with(run, {"--expect", "--merge"});
    run_result m = run_quarvel(with(merge, files), "");
    EXPECT_EQ(m.status, 0) << m.err;
    // The parts were written without --csv, yet the merge must equal the whole CSV byte for byte.
    EXPECT_EQ(m.out, whole);
    // One part without the column, or a merge without --expect: refused.
    std::string bare = dir + "/bare";
    ASSERT_EQ(run_quarvel(with(run, {"--part", "2/3", "-o", bare}), "").status, 0);
    run_result mixed = run_quarvel(with(merge, {files[0], bare, files[2]}), "");
    EXPECT_EQ(mixed.status, 2);
    EXPECT_NE(mixed.err.find(bare + ": has no expected column"), std::string::npos) << mixed.err;
    run_result without = run_quarvel(with(with(run, {"--merge"}), files), "");
    EXPECT_EQ(without.status, 2);
    EXPECT_NE(without.err.find("has the expected column of --expect"), std::string::npos)
        << without.err;
    // A changed value in the column is refused.
    std::string part = file_bytes(files[0]);
    // The search starts at size - 2, before the final newline, and finds the comma ahead of the
    // last row's expected value. Only that value becomes 7. This overwrites files[0], so it has to
    // follow the checks that need the true part.
    size_t last_comma = part.rfind(',', part.size() - 2);
    set_file(files[0], part.substr(0, last_comma + 1) + "7\n");
    run_result forged = run_quarvel(with(merge, files), "");
    EXPECT_EQ(forged.status, 2);
    EXPECT_NE(forged.err.find("the expected 7 is not what this run gives"), std::string::npos)
        << forged.err;
}

TEST_F(Expect, ResumedReportEndsAsOneRun)
{
    // Past about 10^8 candidates several counts print the same score: the
    // resumed total then needs those exponents scored again.
    const std::vector<std::string> runs[] = {
        {"--nmin", "1", "--nmax", "30", "--kmin", "1", "--kmax", "20001", "--primes", "50"},
        {"--nmin", "1", "--nmax", "4", "--kmin", "1", "--kmax", "300000001", "--primes", "1000"}};
    for (const std::vector<std::string>& r : runs) {
        std::vector<std::string> run = with(r, {"--expect", "--no-progress"});
        std::string full = run_quarvel(run, "").out;
        // The + 1 steps past the last row's newline, so ending is the offset of the blank line. A
        // failed search wraps to 0, which is why the next line compares with npos + 1.
        size_t ending = full.find("\n\nexpected: ") + 1;
        ASSERT_NE(ending, std::string::npos + 1);
        std::string file = dir + "/report";
        std::vector<std::string> resume = with(run, {"-o", file, "--resume"});
        // Cut in a line, at the end of the rows, inside the ending, nothing.
        for (size_t cut : {ending / 2 + 20, ending, ending + 1, ending + 12, full.size()}) {
            set_file(file, full.substr(0, cut));
            run_result res = run_quarvel(resume, "");
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_EQ(file_bytes(file), full) << "cut at " << cut;
        }
        // Another ending is refused, the file left as it was.
        std::string other = full.substr(0, ending) + "\nexpected: 3 primes (chance of at least "
                                                     "one: 95.0213 %)\n";
        set_file(file, other);
        run_result res = run_quarvel(resume, "");
        EXPECT_EQ(res.status, 2);
        EXPECT_NE(res.err.find("not a report line, nor the ending"), std::string::npos) << res.err;
        EXPECT_EQ(file_bytes(file), other);
    }
}

TEST(ExpectOptions, BadTestTimes)
{
    const std::vector<std::string> run = {"--nmin", "1",      "--nmax", "2",        "--kmin",
                                          "1",      "--kmax", "9",      "--primes", "3"};
    // Besides plain nonsense, the list has spellings that strtod would take in whole or in part:
    // "nan", "inf", "0x10" and "2s". "1e999" overflows a double, and "1e10" is finite but too
    // large, while the next test has 1e9 accepted.
    for (const char* v : {"0", "-1", "abc", "nan", "inf", "1e999", "", "0x10", "2s", "1e10"}) {
        run_result r = run_quarvel(with(run, {"--test-time", v}), "");
        EXPECT_EQ(r.status, 2) << v;
        EXPECT_NE(r.err.find("--test-time: \"" + std::string(v) + "\" is not a test time"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "") << v;
    }
    // The same command with a good value succeeds, so the refusals above come from the value
    // alone.
    EXPECT_EQ(run_quarvel(with(run, {"--test-time", "0.5"}), "").status, 0);
}

TEST(ExpectOptions, ForecastAtTheEnd)
{
    const std::vector<std::string> run = {"--nmin", "100000", "--nmax",       "100003",
                                          "--kmin", "1",      "--kmax",       "200001",
                                          "--pmax", "1e8",    "--no-progress"};
    const std::string plain = run_quarvel(run, "").out;
    // A long test time makes each removed candidate worth more sieving, and a tiny one makes it
    // worth none. The third row gives --pmax a second time and counts on the later value replacing
    // 1e8.
    struct row {
        std::vector<std::string> extra;
        const char* says;
    } rows[] = {
        {{"--test-time", "1e9"}, "sieve on to about "},
        {{"--test-time", "1e-12", "--form", "twin"},
         "sieving deeper does not pay: it stops paying at about "},
        {{"--test-time", "5", "--pmax", "7927"},
         "quarvel: --test-time: no forecast: the run sieves only"},
    };
    for (const row& r : rows) {
        run_result res = run_quarvel(with(run, r.extra), "");
        EXPECT_EQ(res.status, 0) << res.err;
        // rfind with position 0 can match only at the start, so this is a prefix test. Together
        // with the newline count it holds stderr to one line.
        EXPECT_EQ(res.err.rfind(r.says, 0), 0u) << res.err;
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1);
    }
    // The report itself is as without the option.
    EXPECT_EQ(run_quarvel(with(run, {"--test-time", "60"}), "").out, plain);
}

TEST_F(Expect, ResumedTotalTakesEachLinesOwnSurvivors)
{
    // Past 10^8 candidates a text line's score fits several counts; the
    // total a resumed report carries must still be the sum of E(n) over
    // the exponents' own survivors, to the last bit.
    sieve_params sp;
    sp.nmin = 1;
    sp.nmax = 4;
    sp.kmin = 1;
    sp.kmax = 300000001;
    // Has to be the same depth as --primes 1000 in the command below, or the totals would differ.
    sp.pmax = prm[prm_size - 1];
    const std::string file = dir + "/report";
    ASSERT_EQ(run_quarvel({"--nmin", "1", "--nmax", "4", "--kmin", "1", "--kmax", "300000001",
                           "--primes", "1000", "--expect", "--no-progress", "-o", file},
                          "")
                  .status,
              0);
    std::promise<double> product;
    // The value is set before the report gets the future, so nothing that reads it can block.
    product.set_value(odd_prime_product(sp.pmax, 1));
    report_state rep;
    start_report(rep, sp, false, 0);
    expect_in_report(rep, product.get_future().share());
    expectation x;
    start_expectation(x, sp);
    x.product = odd_prime_product(sp.pmax, 1);
    double want = 0;
    bool shared = false;  // some line's score fits more than one count
    for (uint32_t n = sp.nmin; n <= sp.nmax; ++n) {
        uint32_t surv = scan_one(n, sp, 2);
        // Added in rising n, because floating-point sums depend on the order and the final
        // comparison is exact.
        want += expected_count(x, n, surv);
        shared |= score_text(rep, surv) == score_text(rep, surv + 1) ||
                  score_text(rep, surv) == score_text(rep, surv - 1);
    }
    // Without a score shared by two counts, the test would pass without exercising the case it is
    // for.
    EXPECT_TRUE(shared);
    // plan_resume is given the banner and header that a report of these parameters begins with.
    out_buffer head;
    write_banner(head);
    write_header(sp, head);
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    resume_plan plan = plan_resume(fd, file, head.text, rep, 2);
    ::close(fd);
    EXPECT_EQ(plan.status, 0) << plan.message;
    EXPECT_EQ(rep.expected_total, want);
}
