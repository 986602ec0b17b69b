// k past 32 bits as a user gives it: the header line and the CSV rows with
// their exact counts against the per-candidate reference, the refusals of
// bounds beyond 2^62 - 1 or out of order, a run shared by --part and --merge
// or cut and carried on by --resume giving the whole run's bytes, and
// candidate files sieved on by --input giving those of a deeper run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "candidate.h"
#include "run_util.h"
#include "scratch_test.h"

using namespace quarvel;

namespace {

class BigKFiles : public ScratchTest {};

// Twins of one exponent near 10^13 and a range over 2^32, to the table's depth.
const std::vector<std::string> twins = {"--nmin",   "1290000", "--nmax", "1290003",
                                        "--kmin",   "1e13",    "--kmax", "10000000003001",
                                        "--primes", "200",     "--form", "twin"};

}  // namespace

TEST(BigK, HeaderAndCsvCountsMeetTheReference)
{
    struct k_case {
        std::vector<std::string> k;  // --kmin, --kmax
        uint64_t kmin, kmax;         // made odd
        std::string echo;            // the header line
        sieve_form form;
        std::string form_arg;
    } cases[] = {
        {{"4294966000", "4294968000"},
         4294965999ull,
         4294968001ull,
         "k= -1297 to 4294968001 , n= 77 to 79 ",
         form_sg,
         "sg"},
        {{"1e13", "10000000003001"},
         9999999999999ull,
         10000000003001ull,
         "k= 9999999999999 to 10000000003001 , n= 77 to 79 ",
         form_twin,
         "twin"},
        {{"4611686018427385000", "4611686018427387902"},
         4611686018427384999ull,
         4611686018427387903ull,
         "k= 4611686018427384999 to 4611686018427387903 , n= 77 to 79 ",
         form_plus,
         "+1"},
        {{"-1", "4294969000"},
         4294967295ull,
         4294969001ull,
         "k= -1 to 4294969001 , n= 77 to 79 ",
         form_minus,
         "-1"},
    };
    sieve_work w;
    init_work(w);
    const std::vector<uint64_t> primes = primes_upto(1223);  // the first 200 odd primes
    for (const k_case& c : cases) {
        std::vector<std::string> args = {"--nmin", "77",   "--nmax",   "79",  "--kmin", c.k[0],
                                         "--kmax", c.k[1], "--primes", "200", "--form", c.form_arg};
        run_result text = run_quarvel(args, "");
        ASSERT_EQ(text.status, 0) << text.err;
        std::vector<std::string> lines = split_lines(text.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], c.echo);
        run_result csv = run_quarvel(with(args, {"--csv"}), "");
        ASSERT_EQ(csv.status, 0) << csv.err;
        std::vector<std::string> rows = split_lines(csv.out);
        ASSERT_EQ(rows.size(), 4u);
        for (uint32_t n = 77; n <= 79; ++n) {
            std::vector<std::string> f = fields(rows[n - 76]);
            ASSERT_EQ(f.size(), 8u) << rows[n - 76];
            sieve_params sp{n, n, c.kmin, c.kmax, 1223, c.form};
            EXPECT_EQ(f[1], std::to_string(reference_survivors(w, n, sp, primes))) << c.echo;
            EXPECT_EQ(f[2], std::to_string((c.kmax - c.kmin) / 2 + 1)) << c.echo;
        }
    }
    clear_work(w);
}

TEST(BigK, BoundsBeyondTheRangeAreRefused)
{
    struct refusal {
        std::vector<std::string> k;  // --kmin, --kmax
        std::string says;            // in the message, after the option's name
    } cases[] = {
        {{"1", "4611686018427387904"}, "--kmax: \"4611686018427387904\" is out of range"},
        {{"1", "1e19"}, "--kmax: \"1e19\" is out of range"},
        {{"4611686018427387905", "4611686018427387905"},
         "--kmin: \"4611686018427387905\" is out of range"},
        {{"+4294967296", "5e9"}, "--kmin: \"+4294967296\" is out of range"},
        {{"-4294967296", "3"}, "--kmin: \"-4294967296\" is out of range"},
        {{"1e13", "9e12"}, "--kmax: \"9e12\" is below kmin 9999999999999"},
        {{"5000000001", "1e"}, "--kmax: \"1e\" is not a whole number"},
        {{"1.5e13", "2e13"}, "--kmin: \"1.5e13\" is not a whole number"},
    };
    for (const refusal& c : cases) {
        run_result r = run_quarvel(
            {"--nmin", "5", "--nmax", "5", "--kmin", c.k[0], "--kmax", c.k[1], "--primes", "10"},
            "");
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_NE(r.err.find("quarvel: " + c.says), std::string::npos) << r.err;
        if (c.says.find(" is below ") == std::string::npos) {
            EXPECT_NE(r.err.find("4611686018427387903"), std::string::npos) << r.err;
        }
    }
}

TEST_F(BigKFiles, PartsMergedAndAResumedRunGiveTheWholeRun)
{
    const std::string whole = run_quarvel(with(twins, {"--csv"}), "").out;
    ASSERT_EQ(split_lines(whole).size(), 5u);
    std::vector<std::string> parts;
    for (const char* share : {"1/3", "2/3", "3/3"}) {
        std::string file = dir + "/part" + share[0] + ".csv";
        run_result p = run_quarvel(with(twins, {"--part", share, "--output", file}), "");
        ASSERT_EQ(p.status, 0) << p.err;
        parts.push_back(file);
    }
    std::vector<std::string> merge = with(twins, {"--merge"});
    merge.insert(merge.end(), parts.rbegin(), parts.rend());
    run_result m = run_quarvel(merge, "");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, whole);

    // Candidate files of every format past 2^32: sieved on from one to a
    // deeper depth, the very file that a run to that depth writes.
    for (const char* format : {"abcd", "abc", "newpgen"}) {
        const std::string shallow = dir + "/k." + format, deep = dir + "/deep." + format,
                          direct = dir + "/direct." + format;
        std::vector<std::string> at_1e5 = {"--nmin", "1290000", "--nmax",       "1290001",
                                           "--kmin", "1e13",    "--kmax",       "10000000300001",
                                           "--pmax", "1e5",     "--form",       "twin",
                                           "-f",     format,    "--no-progress"};
        ASSERT_EQ(run_quarvel(with(at_1e5, {"--terms", shallow}), "").status, 0);
        std::vector<std::string> at_1e6 = at_1e5;
        at_1e6[9] = "1e6";
        ASSERT_EQ(run_quarvel(with(at_1e6, {"--terms", direct}), "").status, 0);
        run_result on = run_quarvel(
            {"--input", shallow, "--pmax", "1e6", "-f", format, "--terms", deep, "--no-progress"},
            "");
        ASSERT_EQ(on.status, 0) << on.err;
        EXPECT_NE(file_bytes(direct).find("10000000"), std::string::npos) << format;
        EXPECT_EQ(file_bytes(deep), file_bytes(direct)) << format;
    }

    // A report cut after its second row, text and CSV, carried on.
    for (bool csv : {false, true}) {
        std::vector<std::string> args = csv ? with(twins, {"--csv"}) : twins;
        const std::string full = run_quarvel(args, "").out;
        std::vector<std::string> lines = split_lines(full);
        const size_t head = csv ? 1 : 4, keep = head + 2;
        ASSERT_GT(lines.size(), keep);
        std::string cut;
        for (size_t i = 0; i < keep; ++i)
            cut += lines[i] + "\n";
        std::string file = dir + (csv ? "/cut.csv" : "/cut.txt");
        set_file(file, cut + lines[keep].substr(0, 5));
        run_result r = run_quarvel(with(args, {"--resume", "--output", file}), "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_bytes(file), full) << (csv ? "csv" : "text");
    }
}
