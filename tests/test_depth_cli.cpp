// The depth and form options as a user sees them: what they accept and
// refuse, the pmax and form header lines, the table's depth given either way,
// and deep runs of every form against the per-candidate reference and across
// thread counts.
#include <gtest/gtest.h>

#include <sstream>

#include "candidate.h"
#include "run_util.h"

using namespace quarvel;

namespace {

// Drives the program through run_quarvel with hand-built argument lists and compares its output,
// error text and exit status with exact expectations. The refusal cases append their options to a
// small valid range, so that the appended options are what gets refused. The header cases use an
// empty exponent range, which makes even a depth near 2^62 quick to check. The remaining tests do
// real sieving: equal depths spelled two ways must print identical output, and the survivor counts
// parsed from CSV must equal those of reference_survivors.
std::vector<std::string> base(std::vector<std::string> more)
{
    std::vector<std::string> a = {"--nmin", "7",   "--nmax",       "9", "--kmin", "1",
                                  "--kmax", "301", "--no-progress"};
    // The extra options go last, so a lone "--form" ends the command line and really has no value
    // to take.
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The survivors column of a CSV report.
std::vector<uint32_t> survivors(const std::string& csv)
{
    std::vector<uint32_t> v;
    std::istringstream in(csv);
    std::string line;
    // Drops the column titles, which std::stoul would reject with an exception.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // For a row starting "7,42,", a is 1 and b is 4, so the substring below takes 2 characters
        // from position 2: "42". If the second column were the last, b would be npos and substr
        // would stop at the end of the line.
        size_t a = line.find(','), b = line.find(',', a + 1);
        v.push_back(uint32_t(std::stoul(line.substr(a + 1, b - a - 1))));
    }
    return v;
}

}  // namespace

TEST(DepthOptions, BadValuesAreUsageErrors)
{
    const std::string hint = "; try 'quarvel --help'\n";
    const std::string depth = " is not a depth (expected a whole number from 3 to "
                              "4611686018427387904, such as 1000000000 or 1e9)" +
                              hint;
    // For arguments that read as numbers but miss the limits. The upper limit is 2^62, so
    // 4611686018427387905 and 5e18 both end here, as does 0e5, a well-formed zero.
    const std::string range = " is out of range (expected 3 to 4611686018427387904)" + hint;
    const std::string forms = " is not a form (expected +1, -1, twin or sg)" + hint;
    // The wrap cases use 2^64 + 4, written out and as 1844674407370955162e1. Reduced modulo 2^64
    // either would become 4, an acceptable depth, so only an overflow check in both the digits and
    // the exponent gives the range error.
    struct bad {
        std::vector<std::string> args;
        // The whole error text. An argument is echoed up to 20 characters and then cut with "...":
        // the 20-digit value appears whole, the 21-character one loses its last digit.
        std::string err;
    } cases[] = {
        {{"--pmax", ""}, "quarvel: --pmax: \"\"" + depth},
        {{"--pmax", "abc"}, "quarvel: --pmax: \"abc\"" + depth},
        {{"--pmax", "1e"}, "quarvel: --pmax: \"1e\"" + depth},
        {{"--pmax", "e9"}, "quarvel: --pmax: \"e9\"" + depth},
        {{"--pmax", "1.5e9"}, "quarvel: --pmax: \"1.5e9\"" + depth},
        {{"--pmax", "+7"}, "quarvel: --pmax: \"+7\"" + depth},
        {{"--pmax", "-7"}, "quarvel: --pmax: \"-7\"" + depth},
        {{"--pmax", "0x10"}, "quarvel: --pmax: \"0x10\"" + depth},
        {{"--pmax", "2"}, "quarvel: --pmax: \"2\"" + range},
        {{"--pmax", "0e5"}, "quarvel: --pmax: \"0e5\"" + range},
        {{"--pmax", "4611686018427387905"}, "quarvel: --pmax: \"4611686018427387905\"" + range},
        {{"--pmax", "5e18"}, "quarvel: --pmax: \"5e18\"" + range},
        {{"--pmax", "1e400"}, "quarvel: --pmax: \"1e400\"" + range},
        {{"--pmax", "99999999999999999999999"},
         "quarvel: --pmax: \"99999999999999999999...\"" + range},
        // Past 2^64 by a little: the digits must not wrap to a small depth.
        {{"--pmax", "18446744073709551620"}, "quarvel: --pmax: \"18446744073709551620\"" + range},
        {{"--pmax", "1844674407370955162e1"},
         "quarvel: --pmax: \"1844674407370955162e...\"" + range},
        {{"--primes", "18446744073709551620"},
         "quarvel: --primes: \"18446744073709551620\" is out of range (expected 1 to "
         "109932807585469972: the number of odd primes below 2^62; or the largest prime as "
         "--pmax)" +
             hint},
        {{"--primes", "5", "--pmax", "100"},
         "quarvel: --primes and --pmax both set the depth; give one of them" + hint},
        {{"--primes", "109932807585469973"},
         "quarvel: --primes: \"109932807585469973\" is out of range (expected 1 to "
         "109932807585469972: the number of odd primes below 2^62; or the largest prime as "
         "--pmax)" +
             hint},
        {{"--primes", "many"},
         "quarvel: --primes: \"many\" is not a whole number (expected 1 to "
         "109932807585469972: the number of odd primes below 2^62; or the largest prime as "
         "--pmax)" +
             hint},
        {{"--form", ""}, "quarvel: --form: \"\"" + forms},
        {{"--form", "+2"}, "quarvel: --form: \"+2\"" + forms},
        {{"--form", "TWIN"}, "quarvel: --form: \"TWIN\"" + forms},
        {{"--form"}, "quarvel: option '--form' needs a value" + hint},
    };
    for (const bad& c : cases) {
        run_result r = run_quarvel(base(c.args), "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        // A refused command line prints nothing, not even the header.
        EXPECT_EQ(r.out, "");
    }
}

TEST(DepthOptions, HeaderShowsTheLargestSievingPrimeAndTheForm)
{
    // nmax below nmin: the header alone, however deep.
    struct head {
        std::vector<std::string> args;
        // What follows the k and n line. pmax shows the largest prime not above the bound, so 100
        // gives 97. A --primes count starts at 3, so 1001 gives 7933. The +1 form adds no form
        // line.
        std::string lines;
    } cases[] = {
        {{"--pmax", "1e9"}, "pmax = 999999937 \n\n"},
        {{"--pmax", "0000100"}, "pmax = 97 \n\n"},
        {{"--pmax", "3"}, "pmax = 3 \n\n"},
        {{"--pmax", "4294967400"}, "pmax = 4294967389 \n\n"},
        {{"--pmax", "4611686018427387904"}, "pmax = 4611686018427387847 \n\n"},
        {{"--primes", "1001"}, "pmax = 7933 \n\n"},
        {{"--primes", "1000000"}, "pmax = 15485867 \n\n"},
        {{"--pmax", "7", "--form", "-1"}, "pmax = 7 \nform = k*2^n-1 \n\n"},
        {{"--pmax", "7", "--form", "twin"}, "pmax = 7 \nform = k*2^n-1 and k*2^n+1 \n\n"},
        {{"--pmax", "7", "--form", "sg"}, "pmax = 7 \nform = k*2^n-1 and k*2^(n+1)-1 \n\n"},
        {{"--pmax", "7", "--form", "+1"}, "pmax = 7 \n\n"},
    };
    for (const head& c : cases) {
        std::vector<std::string> a = {"--nmin", "9", "--nmax", "8", "--kmin", "1", "--kmax", "5"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        run_result r = run_quarvel(a, "");
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares the complete output, so a single result row after the header would fail the
        // case.
        EXPECT_EQ(r.out, "Quarvel V 1.0\tOsvanek   05/99\nPress Ctrl + C to exit\n"
                         "k= 1 to 5 , n= 9 to 8 \n" +
                             c.lines);
    }
}

TEST(DepthOptions, TheTablesDepthEitherWayGivesTheSameBytes)
{
    // The empty entry stands for the default report and is never passed on as an argument.
    for (const char* csv : {"", "--csv"}) {
        std::vector<std::string> a = {"--nmin", "0",      "--nmax", "200",      "--kmin",
                                      "1",      "--kmax", "20001",  "--primes", "1000"};
        if (*csv)
            a.push_back(csv);
        run_result table = run_quarvel(a, "");
        // Overwrites the "--primes", "1000" pair in place with its equivalent, since 7927 is the
        // 1000th odd prime. The indices depend on the order of the list above; "--csv" is appended
        // after them and stays put.
        a[9] = "7927";
        a[8] = "--pmax";
        run_result deep = run_quarvel(a, "");
        EXPECT_EQ(deep.out, table.out);
        EXPECT_EQ(deep.status, 0);
    }
    // --primes beyond the table is the same as the depth of its last prime.
    run_result byn = run_quarvel(base({"--primes", "2000", "--csv"}), "");
    // 17393 is the 2000th odd prime, counting from 3.
    run_result byp = run_quarvel(base({"--pmax", "17393", "--csv"}), "");
    EXPECT_EQ(byn.out, byp.out);
}

TEST(DepthOptions, DeepRunsOfEveryFormMatchTheReference)
{
    sieve_work w;
    init_work(w);
    // This bound, the --pmax argument and the depth in sieve_params must stay equal, or the
    // program and the reference would sieve by different primes.
    const std::vector<uint64_t> primes = primes_upto(30011);
    for (const form_row& row : form_table) {
        // Both thread counts are held to the same reference, which also proves them equal to each
        // other.
        for (const char* threads : {"1", "5"}) {
            run_result r = run_quarvel({"--nmin", "0", "--nmax", "6", "--kmin", "1", "--kmax",
                                        "1201", "--pmax", "30011", "--form", row.option,
                                        "--threads", threads, "--csv"},
                                       "");
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<uint32_t> got = survivors(r.out);
            // One row for each n from 0 to 6. It has to stop the test on a mismatch, because got
            // is indexed by n below.
            ASSERT_EQ(got.size(), 7u);
            for (uint32_t n = 0; n <= 6; ++n) {
                // A range of one exponent, so that the reference count lines up with a single CSV
                // row; got[n] relies on the rows ascending from n = 0.
                sieve_params sp{n, n, 1, 1201, 30011, row.form};
                EXPECT_EQ(got[n], reference_survivors(w, n, sp, primes))
                    << "form " << row.option << " n " << n << " threads " << threads;
            }
        }
    }
    clear_work(w);
}
