// The factor file of a run (--factors): every line checked on GMP (p is
// prime, divides the number named, and no prime between the lower depth and
// p divides any number of the candidate), and its k are exactly those the
// run removed: the set at the lower depth less the survivors at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gmp.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <unistd.h>

#include "candidate.h"
#include "child.h"
#include "run_util.h"
#include "scratch_test.h"

using namespace quarvel;

namespace {

const char* const form_names[] = {"+1", "-1", "twin", "sg"};

using pairs = std::set<std::pair<uint32_t, uint64_t>>;  // (n, k)

// The (n, k) of a NewPGen file (header, then "k n" lines).
pairs read_newpgen(const std::string& text)
{
    pairs got;
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        uint64_t k = 0;
        uint32_t n = 0;
        in >> k >> n;
        got.insert({n, k});
    }
    return got;
}

// One line of the factor file taken apart.
struct factor {
    uint64_t p = 0, k = 0;
    uint32_t n = 0;
    bool second = false;  // sg: 2*(k*2^n-1)+1
    int sign = 0;
};

bool parse_line(const std::string& l, factor& f)
{
    char tail[8] = {};
    unsigned long long p, k;
    unsigned n;
    if (std::sscanf(l.c_str(), "%llu | 2*(%llu*2^%u-1)+1%1s", &p, &k, &n, tail) == 3) {
        f = {p, k, n, true, -1};
        return l == std::to_string(p) + " | 2*(" + std::to_string(k) + "*2^" + std::to_string(n) +
                        "-1)+1";
    }
    char sign = 0;
    if (std::sscanf(l.c_str(), "%llu | %llu*2^%u%c1%1s", &p, &k, &n, &sign, tail) != 4)
        return false;
    f = {p, k, n, false, sign == '+' ? 1 : -1};
    return (sign == '+' || sign == '-') && l == std::to_string(p) + " | " + std::to_string(k) +
                                                    "*2^" + std::to_string(n) + sign + "1";
}

// k*2^e + sign.
void number(mpz_t v, uint64_t k, uint32_t e, int sign)
{
    mpz_set_ui(v, k);
    mpz_mul_2exp(v, v, e);
    if (sign > 0)
        mpz_add_ui(v, v, 1);
    else
        mpz_sub_ui(v, v, 1);
}

// The numbers of a candidate of the form, as (exponent, sign).
std::vector<std::pair<uint32_t, int>> numbers_of(int form, uint32_t n)
{
    if (form == 0)
        return {{n, 1}};
    if (form == 1)
        return {{n, -1}};
    if (form == 2)
        return {{n, -1}, {n, 1}};
    return {{n, -1}, {n + 1, -1}};
}

// Checks every line of text on GMP against the primes above lower, and
// returns the (n, k) it names.
pairs check_lines(const std::string& text, int form, uint64_t lower, uint64_t pmax)
{
    std::vector<uint64_t> primes = primes_upto(pmax);
    pairs got;
    mpz_t v;
    mpz_init(v);
    std::pair<uint32_t, uint64_t> last{0, 0};
    for (const std::string& l : split_lines(text)) {
        factor f;
        if (!parse_line(l, f)) {
            ADD_FAILURE() << "not a factor line: " << l;
            continue;
        }
        // The number named is one of the form's, and the smallest prime.
        const uint32_t e = f.second ? f.n + 1 : f.n;
        bool ours = false;
        for (auto [ne, s] : numbers_of(form, f.n))
            ours |= ne == e && s == f.sign;
        EXPECT_TRUE(ours) << l << " names no number of the form " << form_names[form];
        number(v, f.k, e, f.sign);
        EXPECT_GT(f.p, lower) << l;
        EXPECT_LE(f.p, pmax) << l;
        EXPECT_TRUE(mpz_divisible_ui_p(v, f.p)) << l;
        mpz_set_ui(v, f.p);
        EXPECT_TRUE(mpz_probab_prime_p(v, 30)) << l << ": not a prime";
        for (uint64_t q : primes) {
            if (q <= lower)
                continue;
            if (q >= f.p)
                break;
            for (auto [ne, s] : numbers_of(form, f.n)) {
                number(v, f.k, ne, s);
                EXPECT_FALSE(mpz_divisible_ui_p(v, q)) << l << ": " << q << " is smaller";
            }
        }
        std::pair<uint32_t, uint64_t> at{f.n, f.k};
        EXPECT_LT(last, at) << "out of order: " << l;
        last = at;
        got.insert(at);
    }
    mpz_clear(v);
    return got;
}

}  // namespace

using Factors = ScratchTest;

TEST_F(Factors, LinesCheckedOnGmpAndTheRemovedSet)
{
    // Every form, from scratch (above the table's 7927) and carried on from
    // a file (above its depth).
    const uint32_t nmin = 60, nmax = 65, kmax = 6001;
    const uint64_t pmax = 100000;
    for (int form = 0; form < 4; ++form)
        for (bool carried : {false, true}) {
            SCOPED_TRACE(std::string(form_names[form]) + (carried ? ", carried on" : ""));
            const std::string low = dir + "/low.npg", high = dir + "/high.npg",
                              fac = dir + "/f.txt";
            const uint64_t lower = carried ? 20011 : 7927;
            std::vector<std::string> args = range_args(nmin, nmax, 1, kmax, std::to_string(lower));
            args = with(args, {"--form", form_names[form], "--terms", low, "-f", "N"});
            ASSERT_EQ(run_quarvel(args, "").status, 0);
            if (carried)
                args = {"--input", low, "--pmax", std::to_string(pmax), "--no-progress"};
            else
                args = with(range_args(nmin, nmax, 1, kmax, std::to_string(pmax)),
                            {"--form", form_names[form]});
            args = with(args, {"--terms", high, "-f", "N", "--factors", fac});
            run_result r = run_quarvel(args, "");
            ASSERT_EQ(r.status, 0) << r.err;
            pairs named = check_lines(file_bytes(fac), form, lower, pmax);
            pairs removed = read_newpgen(file_bytes(low));
            for (const auto& nk : read_newpgen(file_bytes(high)))
                removed.erase(nk);
            EXPECT_GT(removed.size(), 40u) << "a range that removes little tests little";
            EXPECT_EQ(named, removed);
        }
}

TEST_F(Factors, FarKPastTwoToThe32)
{
    // k past 2^32 on each form: the lines and the set as near the origin.
    const uint64_t kmin = 10000000000001ull, kmax = kmin + 6000, pmax = 100000;
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form_names[form]);
        const std::string low = dir + "/low.npg", high = dir + "/high.npg", fac = dir + "/f.txt";
        std::vector<std::string> args = {"--nmin",        "100",
                                         "--nmax",        "105",
                                         "--kmin",        std::to_string(kmin),
                                         "--kmax",        std::to_string(kmax),
                                         "--no-progress", "--form",
                                         form_names[form]};
        ASSERT_EQ(run_quarvel(with(args, {"--pmax", "7927", "--terms", low, "-f", "N"}), "").status,
                  0);
        run_result r = run_quarvel(with(args, {"--pmax", std::to_string(pmax), "--terms", high,
                                               "-f", "N", "--factors", fac}),
                                   "");
        ASSERT_EQ(r.status, 0) << r.err;
        pairs named = check_lines(file_bytes(fac), form, 7927, pmax);
        pairs removed = read_newpgen(file_bytes(low));
        for (const auto& nk : read_newpgen(file_bytes(high)))
            removed.erase(nk);
        EXPECT_GT(removed.size(), 40u);
        EXPECT_EQ(named, removed);
    }
    // A range of 2^31 odd k or more is refused before the work, by name.
    run_result big =
        run_quarvel({"--nmin", "100", "--nmax", "100", "--kmin", "1", "--kmax", "4294967297",
                     "--pmax", "1e5", "--no-progress", "--factors", dir + "/big.txt"},
                    "");
    EXPECT_EQ(big.status, 2);
    EXPECT_NE(big.err.find("--factors: the run has 2147483649 odd k"), std::string::npos)
        << big.err;
}

TEST_F(Factors, SameBytesForEveryThreadCountRankingAndLoop)
{
    // Many exponents past the sparse primes' bound, cut over threads in
    // different ways; a ranking changes what else the run does.
    const std::string one = dir + "/one.txt", many = dir + "/many.txt";
    std::vector<std::string> args = range_args(3000, 3039, 1, 200001, "3e7");
    run_result a = run_quarvel(with(args, {"--threads", "1", "--factors", one}), "");
    ASSERT_EQ(a.status, 0) << a.err;
    run_result b = run_quarvel(with(args, {"--threads", "5", "--top", "3", "--factors", many}), "");
    ASSERT_EQ(b.status, 0) << b.err;
    // And the portable loop, which every processor has.
    const std::string plain_loop = dir + "/plain.txt";
    std::vector<std::string> env = {"/usr/bin/env", "QUARVEL_CPU=baseline", quarvel_path()};
    run_result c = run_program(with(with(env, args), {"--factors", plain_loop}), "");
    ASSERT_EQ(c.status, 0) << c.err;
    // And on a single core, where the file is written past the page cache.
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    int core = 0;
    while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &cores))
        ++core;
    const std::string pinned = dir + "/pinned.txt";
    std::vector<std::string> on_one = {"/usr/bin/taskset", "-c", std::to_string(core),
                                       quarvel_path()};
    run_result d = run_program(with(with(on_one, args), {"--factors", pinned}), "");
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string text = file_bytes(one);
    EXPECT_GT(split_lines(text).size(), 10000u);
    EXPECT_EQ(text, file_bytes(many));
    EXPECT_EQ(text, file_bytes(plain_loop));
    EXPECT_EQ(text, file_bytes(pinned));
    // The report is the run's without the file.
    run_result plain = run_quarvel(with(args, {"--threads", "1"}), "");
    EXPECT_EQ(a.out, plain.out);
}

TEST_F(Factors, WideRowsAsEachExponentAlone)
{
    // Rows of millions of k are worked a few exponents at a time: the file
    // of the whole run is the files of its exponents run alone, end to end,
    // however the threads cut the groups.
    const uint32_t nmin = 500, nmax = 504;
    const uint64_t kmax = 8000001;
    for (const char* form : {"+1", "sg"})
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(std::string(form) + " on " + threads + " threads");
            const std::string all = dir + "/all.txt", one = dir + "/one.txt";
            std::vector<std::string> args = with(range_args(nmin, nmax, 1, kmax, "2e6"),
                                                 {"--form", form, "--threads", threads});
            run_result r = run_quarvel(with(args, {"--factors", all}), "");
            ASSERT_EQ(r.status, 0) << r.err;
            std::string alone;
            for (uint32_t n = nmin; n <= nmax; ++n) {
                std::vector<std::string> each = args;
                each[1] = each[3] = std::to_string(n);
                ASSERT_EQ(run_quarvel(with(each, {"--factors", one}), "").status, 0);
                alone += file_bytes(one);
            }
            const std::vector<std::string> want = split_lines(alone),
                                           got = split_lines(file_bytes(all));
            EXPECT_GT(want.size(), 100000u);
            // The first line that differs, rather than the whole text.
            const auto at = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
            EXPECT_TRUE(at.first == want.end() && at.second == got.end())
                << "line " << (at.first - want.begin()) + 1 << ": "
                << (at.second == got.end() ? "(none)" : *at.second) << " for "
                << (at.first == want.end() ? "(none)" : *at.first);
        }
}

TEST_F(Factors, AtTheTableDepthTheFileIsEmpty)
{
    // Nothing is removed past 7927 by a run that stops there.
    const std::string fac = dir + "/f.txt";
    set_file(fac, "old\n");
    run_result r =
        run_quarvel(with(range_args(100, 120, 1, 10001, "7927"), {"--factors", fac}), "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(fac), "");
}

TEST_F(Factors, RefusedBeforeAnything)
{
    struct refused {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"--factors", dir + "/none/f.txt"}, "does not exist"},
        {{"--factors", dir}, "is a folder"},
        {{"--factors", "/dev/null"}, "is not a regular file"},
        {{"--factors", ""}, "the file name is empty"},
        // The partial candidate file that a run with a report keeps.
        {{"--factors", dir + "/t.abcd.part", "--terms", dir + "/t.abcd", "--output",
          dir + "/r.txt"},
         "the same file"},
        {{"--factors", dir + "/t.abcd", "--terms", dir + "/t.abcd"}, "the same file"},
        {{"--factors", dir + "/r.txt", "--output", dir + "/r.txt"}, "the same file"},
    };
    for (const refused& c : cases) {
        run_result r = run_quarvel(c.args, "");
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_NE(r.err.find("--factors"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.args[1] << " gave " << r.err;
        EXPECT_EQ(r.out, "") << "wrote or asked before refusing " << c.args[1];
    }
}

TEST_F(Factors, InterruptLeavesTheReportedExponents)
{
    // Stopped in the middle, the file holds the lines of the exponents
    // whose report lines are written, as a run of those alone writes them.
    const std::string report = dir + "/report", fac = dir + "/f.txt";
    int fd = open(report.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<std::string> args = {"--nmin",    "1000",   "--nmax",        "3000000",   "--kmin",
                                     "1",         "--kmax", "2001",          "--pmax",    "20000",
                                     "--threads", "2",      "--no-progress", "--factors", fac};
    child c = start_to_file(args, fd);
    ASSERT_GT(c.pid, 0);
    // Stopped once the report is well under way, however long a loaded
    // or instrumented build takes to get there (two minutes at most).
    for (int i = 0; i < 12000 && lseek(fd, 0, SEEK_END) < 200000; ++i)
        usleep(10000);
    EXPECT_GE(lseek(fd, 0, SEEK_END), 200000) << "the run was stopped before it was under way";
    kill(c.pid, SIGTERM);
    std::string err;
    read_rest(c.err, err);
    int status, got;
    wait_child(c, status, got);
    EXPECT_EQ(got, SIGTERM);
    std::vector<std::string> lines = split_lines(fd_bytes(fd));
    close(fd);
    ASSERT_GT(lines.size(), 10u);
    std::string last = lines.back();
    ASSERT_NE(last.find(":score="), std::string::npos) << last;
    const std::string upto = last.substr(0, last.find(' ')), again = dir + "/again.txt";
    args[3] = upto;
    args.back() = again;
    ASSERT_EQ(run_quarvel(args, "").status, 0);
    EXPECT_FALSE(file_bytes(fac).empty());
    EXPECT_EQ(file_bytes(fac), file_bytes(again)) << "interrupted after n = " << upto;
}

TEST_F(Factors, AFailedWriteKeepsTheOldFile)
{
    const std::string fac = dir + "/f.txt";
    set_file(fac, "old\n");
    std::string cmd = "ulimit -f 100; exec \"$0\" \"$@\"";
    run_result r = run_program({"/bin/sh", "-c", cmd, quarvel_path(), "--nmin", "1000", "--nmax",
                                "1100", "--kmin", "1", "--kmax", "200001", "--pmax", "1e5",
                                "--no-progress", "--factors", fac},
                               "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--factors: \"" + fac + "\" was not written"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(fac), "old\n");
    run_result ls = run_program({"/bin/ls", "-A", dir}, "");
    EXPECT_EQ(ls.out, "f.txt\n");
}
