// Candidate files as the program writes and reads them: every form and
// format read back (by a small reader of the formats, written here from
// their description) gives the reference's survivors plus the candidates
// equal to a sieving prime; a file carried on from a lower depth equals the
// run straight to the higher one; broken files are refused by line.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "candidate.h"
#include "child.h"
#include "quarvel/depth.h"
#include "run_util.h"
#include "scratch_test.h"

using namespace quarvel;

namespace {

const char* const form_names[] = {"+1", "-1", "twin", "sg"};
const char* const format_names[] = {"abcd", "abc", "newpgen"};

using survivors = std::map<uint32_t, std::vector<uint64_t>>;

// The header's numbers for exponent text exp, as the field writes them.
std::string expr(int form, const std::string& exp)
{
    std::string plus = "$a*2^" + exp + "+1", minus = "$a*2^" + exp + "-1";
    if (form == 0)
        return plus;
    if (form == 1)
        return minus;
    if (form == 2)
        return plus + " & " + minus;
    return minus + " & 2*(" + minus + ")+1";
}

// Reads a file of the given format back; the headers must be exactly the
// field's (first_n: the file's one exponent for the fixed-n dialects, or -1).
survivors read_back(const std::string& text, int format, int form, const std::string& depth,
                    long first_n)
{
    survivors got;
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) {
        EXPECT_EQ(format, 0) << "only an ABCD file of no survivors is empty";
        return got;
    }
    size_t i = 0;
    const std::string sieved = " // Sieved to " + depth;
    if (format == 0) {
        uint32_t n = 0;
        uint64_t k = 0;
        bool first = true;
        for (; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.rfind("ABCD ", 0) == 0) {
                size_t open = l.find('[');
                std::string e = l.substr(5, open - 5);
                n = uint32_t(std::stoul(e.substr(5)));
                EXPECT_EQ(e, expr(form, std::to_string(n)) + (form == 2 ? "  " : " "));
                k = std::stoull(l.substr(open + 1));
                EXPECT_EQ(l.substr(l.find(']') + 1), first ? sieved : std::string()) << l;
                first = false;
            } else {
                k += std::stoull(l);
            }
            got[n].push_back(k);
        }
        return got;
    }
    const std::string head =
        format == 1
            ? "ABC " + expr(form, first_n >= 0 ? std::to_string(first_n) : "$b") + sieved
            : depth + ":" +
                  std::vector<std::string>{"P:1:2:1", "M:1:2:2", "T:0:2:3", "S:0:2:10"}[form];
    EXPECT_EQ(lines[0], head);
    for (i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        uint64_t k = 0;
        uint32_t n = uint32_t(first_n);
        in >> k;
        if (format == 2 || first_n < 0)
            in >> n;
        EXPECT_TRUE(in && in.eof()) << lines[i];
        got[n].push_back(k);
    }
    return got;
}

// The survivors by the reference, plus the candidates whose numbers are all
// prime (a candidate equal to a sieving prime, which the file keeps).
survivors reference(int form, uint32_t nmin, uint32_t nmax, uint32_t kmin, uint32_t kmax,
                    uint64_t pmax)
{
    sieve_work w;
    init_work(w);
    std::vector<uint64_t> primes = primes_upto(pmax);
    std::set<uint64_t> prime_set(primes.begin(), primes.end());
    auto prime = [&](uint64_t v) {
        if (v <= pmax)
            return prime_set.count(v) > 0;
        for (uint64_t p : primes)
            if (v % p == 0)
                return false;
        return true;  // below pmax^2 in every case here
    };
    survivors want;
    for (uint32_t n = nmin; n <= nmax; ++n)
        for (uint64_t k = kmin; k <= kmax; k += 2) {
            uint64_t b = k << n;
            bool all_prime = form == 0   ? prime(b + 1)
                             : form == 1 ? prime(b - 1)
                             : form == 2 ? prime(b - 1) && prime(b + 1)
                                         : prime(b - 1) && prime(2 * b - 1);
            if (!reference_hit(w, primes, sieve_form(form), uint32_t(k), n) || all_prime)
                want[n].push_back(k);
        }
    clear_work(w);
    return want;
}

}  // namespace

using Terms = ScratchTest;

TEST_F(Terms, ReadBackGivesTheReferenceSurvivors)
{
    // Many exponents (the smallest with numbers up to the depth, some of them
    // prime), one exponent, and none surviving (3 or the form's own parity
    // class takes every k: 5*2^n+1 for even n, 5*2^n-1 for odd n, the pairs
    // for k not divisible by 3).
    struct range_case {
        uint32_t nmin, nmax, kmin, kmax;
        bool none;
    };
    const range_case per_form[4][3] = {
        {{1, 12, 1, 301, false}, {40, 40, 1, 2001, false}, {10, 10, 5, 5, true}},
        {{1, 12, 1, 301, false}, {41, 41, 1, 2001, false}, {11, 11, 5, 5, true}},
        {{1, 12, 1, 301, false}, {40, 40, 1, 2001, false}, {10, 11, 5, 5, true}},
        {{1, 12, 1, 301, false}, {40, 40, 1, 2001, false}, {10, 11, 5, 5, true}},
    };
    const uint64_t pmax = 2003;
    for (int form = 0; form < 4; ++form)
        for (const range_case& c : per_form[form]) {
            survivors want = reference(form, c.nmin, c.nmax, c.kmin, c.kmax, pmax);
            EXPECT_EQ(want.empty(), c.none) << "the case is what it says";
            for (int format = 0; format < 3; ++format) {
                std::string file = dir + "/t." + format_names[format];
                run_result r = run_quarvel(with(range_args(c.nmin, c.nmax, c.kmin, c.kmax, "2003"),
                                                {"--form", form_names[form], "--terms", file,
                                                 "--terms-format", format_names[format]}),
                                           "");
                ASSERT_EQ(r.status, 0) << r.err;
                long one = c.nmin == c.nmax ? long(c.nmin) : -1;
                EXPECT_EQ(read_back(file_bytes(file), format, form, "2003", one), want)
                    << form_names[form] << " " << format_names[format] << " n " << c.nmin << ".."
                    << c.nmax;
            }
        }
}

TEST_F(Terms, CarriedOnEqualsStraight)
{
    // From the table's depth, and from a depth among the sparse primes, to
    // a deeper one; read in one format, written in another. The report too
    // is the run's from scratch.
    for (int form = 0; form < 4; ++form)
        for (int format = 0; format < 3; ++format) {
            const std::vector<std::string> r = range_args(0, 30, 1, 4001, "1e6");
            const std::string lo = dir + "/lo", on = dir + "/on", straight = dir + "/st";
            const std::string out_format = format_names[(format + 1) % 3];
            for (const char* p0 : {"7927", "1e5"}) {
                run_result a =
                    run_quarvel({"--nmin", "0", "--nmax", "30", "--kmin", "1", "--kmax", "4001",
                                 "--pmax", p0, "--form", form_names[form], "--terms", lo, "-f",
                                 format_names[format], "--no-progress"},
                                "");
                ASSERT_EQ(a.status, 0) << a.err;
                run_result b = run_quarvel(
                    with(r, {"--input", lo, "--terms", on, "--terms-format", out_format}), "");
                run_result c = run_quarvel(with(r, {"--form", form_names[form], "--terms", straight,
                                                    "--terms-format", out_format}),
                                           "");
                ASSERT_EQ(b.status, 0) << b.err;
                EXPECT_EQ(b.out, c.out) << form_names[form] << " from " << p0;
                EXPECT_EQ(file_bytes(on), file_bytes(straight))
                    << form_names[form] << " " << format_names[format] << " from " << p0;
            }
            // The ranges default to the file's.
            run_result d = run_quarvel({"-i", lo, "--pmax", "1e7", "--no-progress"}, "");
            EXPECT_EQ(d.status, 0) << d.err;
            EXPECT_NE(d.out.find(", n= 0 to 30"), std::string::npos) << d.out;
        }
}

TEST_F(Terms, LongFilesWithEitherLineEndEqualStraight)
{
    // An ABCD file longer than the reader's buffer, so that lines cross its
    // end at some place, with its lines ended by line feeds and by carriage
    // returns and line feeds: carried on, both equal the run straight there.
    const std::vector<std::string> r = range_args(5000, 5001, 1, 6000001, "1e5");
    const std::string lo = dir + "/lo", crlf = dir + "/crlf", on = dir + "/on";
    run_result a = run_quarvel({"--nmin", "5000", "--nmax", "5001", "--kmin", "1", "--kmax",
                                "6000001", "--pmax", "1000", "--terms", lo, "--no-progress"},
                               "");
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string text = file_bytes(lo);
    ASSERT_GT(text.size(), size_t(1) << 21) << "a file too short to cross the buffer";
    std::string both;
    for (char c : text) {
        if (c == '\n')
            both += '\r';
        both += c;
    }
    set_file(crlf, both);
    const run_result straight = run_quarvel(with(r, {"--terms", on}), "");
    ASSERT_EQ(straight.status, 0) << straight.err;
    const std::string want = file_bytes(on);
    for (const std::string& in : {lo, crlf}) {
        run_result b = run_quarvel(with(r, {"--input", in, "--terms", on}), "");
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.out, straight.out) << in;
        EXPECT_EQ(file_bytes(on), want) << in;
    }
}

TEST_F(Terms, CarriedOnPastCandidatesThatArePrimesEqualsStraight)
{
    // Exponents so small that candidates are primes up to the file's depth,
    // a depth past the reach of every stage below the sparse primes: the run
    // carried on counts them eliminated and keeps them in its file, as the
    // run from scratch does, on one thread and on several; it names the
    // factors the straight run names above the depth.
    const uint64_t kmax = 99;
    const uint32_t nmax = 32;
    for (int form = 0; form < 4; ++form)
        for (uint64_t p0 : {uint64_t(10000000), uint64_t(1000000000)}) {
            uint32_t primes = 0;
            for (uint32_t n = 1; n <= nmax && (uint64_t(kmax) << n) < p0; ++n)
                for (uint64_t k = 1; k <= kmax && (k << n) - 1 <= p0; k += 2) {
                    const uint64_t b = k << n;
                    const bool lo = is_prime_u64(b - 1), hi = is_prime_u64(b + 1);
                    primes += form == 0   ? hi
                              : form == 1 ? lo
                              : form == 2 ? lo && hi
                                          : lo && is_prime_u64(2 * b - 1);
                }
            ASSERT_GT(primes, 0u) << "the case is what it says";
            const std::vector<std::string> r = range_args(1, nmax, 1, kmax, "12e8");
            const std::string lo = dir + "/lo", on = dir + "/on", straight = dir + "/st";
            const std::string on_factors = dir + "/on.f", straight_factors = dir + "/st.f";
            ASSERT_EQ(run_quarvel(with(range_args(1, nmax, 1, kmax, std::to_string(p0)),
                                       {"--form", form_names[form], "--terms", lo}),
                                  "")
                          .status,
                      0);
            run_result want = run_quarvel(with(r, {"--form", form_names[form], "--terms", straight,
                                                   "--factors", straight_factors}),
                                          "");
            ASSERT_EQ(want.status, 0) << want.err;
            std::string above;
            for (const std::string& l : split_lines(file_bytes(straight_factors)))
                if (std::stoull(l.substr(0, l.find(' '))) > p0)
                    above += l + "\n";
            for (const char* threads : {"1", "3"}) {
                run_result got = run_quarvel(with(r, {"--input", lo, "--terms", on, "--factors",
                                                      on_factors, "--threads", threads}),
                                             "");
                ASSERT_EQ(got.status, 0) << got.err;
                const std::string what = std::string(form_names[form]) + " from " +
                                         std::to_string(p0) + " on " + threads + " threads";
                EXPECT_EQ(got.out, want.out) << what;
                EXPECT_EQ(file_bytes(on), file_bytes(straight)) << what;
                EXPECT_EQ(file_bytes(on_factors), above) << what;
            }
        }
}

TEST_F(Terms, RankedAndPerExponentFiles)
{
    // --top writes the ranked exponents' survivors, as the whole run has
    // them; {n} one file per exponent, as a run of that exponent alone.
    const std::vector<std::string> r = range_args(100, 130, 1, 20001, "1e6");
    const std::string all = dir + "/all", top = dir + "/top";
    ASSERT_EQ(run_quarvel(with(r, {"--terms", all, "-f", "N"}), "").status, 0);
    run_result t = run_quarvel(with(r, {"--top", "3", "--terms", top, "-f", "N"}), "");
    ASSERT_EQ(t.status, 0) << t.err;
    std::set<std::string> ranked;
    std::vector<std::string> lines = split_lines(t.out);
    for (size_t i = lines.size() - 3; i < lines.size(); ++i) {
        // " 1 : 117 854 8.539146": rank, n, survivors, score.
        std::istringstream row(lines[i]);
        std::string rank, colon, n;
        row >> rank >> colon >> n;
        ranked.insert(n);
    }
    ASSERT_EQ(ranked.size(), 3u) << t.out;
    std::string want;
    for (const std::string& l : split_lines(file_bytes(all)))
        if (want.empty() || ranked.count(l.substr(l.find(' ') + 1)))
            want += l + "\n";
    EXPECT_EQ(file_bytes(top), want);

    // Each file whole in itself: its header with the depth, in every
    // format, on one thread and on several.
    for (const char* format : {"A", "D", "N"})
        for (const char* threads : {"1", "3"}) {
            const std::string each = dir + "/e." + format + threads + ".{n}";
            ASSERT_EQ(
                run_quarvel(with(r, {"--terms", each, "-f", format, "-W", threads}), "").status, 0);
            for (uint32_t n : {100u, 117u, 130u}) {
                std::string one = dir + "/one";
                ASSERT_EQ(
                    run_quarvel(
                        with(range_args(n, n, 1, 20001, "1e6"), {"--terms", one, "-f", format}), "")
                        .status,
                    0);
                EXPECT_EQ(file_bytes(dir + "/e." + format + threads + "." + std::to_string(n)),
                          file_bytes(one))
                    << format << " " << n << " threads " << threads;
            }
        }
}

TEST_F(Terms, BrokenFilesAreRefusedByLine)
{
    struct broken {
        const char* text;
        const char* where;  // ":line: " and what the message says
    } cases[] = {
        {"", "is empty"},
        {"\n\n", "is empty"},
        {"hello\n", ":1: an unknown header"},
        {"ABCD $a*2^10+1 [3]\n2\n", ":1: a header without its depth"},
        {"ABCD $a*2^10+1 [3] // Sieved to x\n2\n", ":1: a depth that is not a number"},
        {"ABCD $a*3^10+1 [3] // Sieved to 1000\n", ":1: an unknown form"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\n2\nx\n", ":3: \"x\" (expected a difference"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\n3\n", ":2: k 6 is even"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\r\n2\r\n2\r\n0\r\n",
         ":4: \"0\" (expected a difference"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\n2\n2 \n", ":3: \"2 \" (expected a difference"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\n2\n4611686018427387905\n",
         ":3: \"4611686018427387905\" (expected a difference"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\n2\n4611686018427387900\n",
         ":3: k 4611686018427387905 lies above"},
        {"ABCD $a*2^10+1 [3] // Sieved to 1000\n2\nABCD $a*2^10+1 [5]\n", ":3: k 5 repeated"},
        {"ABC $a*2^$b+1 // Sieved to 1000\n5 10\n3 10\n", ":3: k 3 out of order"},
        {"1000:P:1:2:1\n5 10\n3 11\n7 10\n5 11\n3 10\n", ":6: k 3 out of order"},
        {"ABC $a*2^10+1 // Sieved to 1000\n0\n", ":2: k 0 is zero"},
        {"ABC $a*2^10+1 // Sieved to 1000\n5 10\n", ":2: \"5 10\" (expected k alone)"},
        {"ABC $a*2^10$b // Sieved to 1000\n5 +1\n", ":1: single numbers"},
        {"1000:P:1:2:1\n5\n", ":2: \"5\" (expected k n"},
        {"1000:X:1:2:1\n5 10\n", ":1: an unknown NewPGen mode"},
        {"1000:P:1:2:1\n5 10\n7 11\n9 99\n", ":4: n = 99 lies outside the run's exponents"},
        {"1000:P:1:2:1\n5 10\n7 10\n99999 10\n", ":4: k 99999 lies outside the run's k"},
    };
    const std::string in = dir + "/in", out = dir + "/out";
    for (const broken& c : cases) {
        set_file(in, c.text);
        run_result r = run_quarvel({"--input", in, "--nmax", "20", "--kmax", "9999", "--pmax",
                                    "1e5", "--terms", out, "--no-progress"},
                                   "");
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find("--input: " + in), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << c.text << " gave " << r.err;
        struct stat st;
        EXPECT_NE(stat(out.c_str(), &st), 0) << "nothing written for " << c.text;
    }
    // A depth not above the file's, and a form that disagrees with it.
    set_file(in, "1000003:P:1:2:1\n5 10\n");
    run_result r = run_quarvel({"--input", in, "--pmax", "1e6", "--no-progress"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("999983 does not lie above the file's 1000003"), std::string::npos)
        << r.err;
    r = run_quarvel({"--input", in, "--pmax", "1e7", "--form", "-1", "--no-progress"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds the form +1"), std::string::npos) << r.err;
}

TEST_F(Terms, InterruptLeavesTheReportedExponents)
{
    // Stopped in the middle, the file holds the survivors of the exponents
    // whose lines are in the report, as a run of those alone writes them;
    // with {n} the folder holds their files and nothing else.
    struct stop {
        int sig;
        const char* format;
        bool each;
    } cases[] = {{SIGINT, "N", false}, {SIGTERM, "N", false}, {SIGTERM, "D", true}};
    for (const stop& c : cases) {
        const std::string report = dir + "/report", cut = dir + "/cut", whole = dir + "/whole";
        ASSERT_EQ(mkdir(cut.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(whole.c_str(), 0755), 0);
        const std::string name = c.each ? "/t.{n}" : "/t";
        int fd = open(report.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<std::string> args = {
            "--nmin",        "1000",    "--nmax",   "3000000", "--kmin",    "1",
            "--kmax",        "2001",    "--primes", "300",     "--threads", "2",
            "--no-progress", "--terms", cut + name, "-f",      c.format};
        child ch = start_to_file(args, fd);
        ASSERT_GT(ch.pid, 0);
        for (int i = 0; i < 500 && lseek(fd, 0, SEEK_END) < 200000; ++i)
            usleep(10000);
        kill(ch.pid, c.sig);
        std::string err;
        read_rest(ch.err, err);
        int status, got;
        wait_child(ch, status, got);
        EXPECT_EQ(got, c.sig);
        std::vector<std::string> lines = split_lines(fd_bytes(fd));
        close(fd);
        ASSERT_GT(lines.size(), 10u);
        // The last whole line's exponent.
        std::string last = lines.back();
        ASSERT_NE(last.find(":score="), std::string::npos) << last;
        std::string upto = last.substr(0, last.find(' '));
        args[3] = upto;
        args[args.size() - 3] = whole + name;
        ASSERT_EQ(run_quarvel(args, "").status, 0);
        const std::string listed = run_program({"/bin/ls", "-A", cut}, "").out;
        EXPECT_EQ(listed, run_program({"/bin/ls", "-A", whole}, "").out)
            << "interrupted after n = " << upto;
        for (const std::string& file : split_lines(listed))
            EXPECT_EQ(file_bytes(cut + "/" + file), file_bytes(whole + "/" + file))
                << file << ", interrupted after n = " << upto;
        EXPECT_FALSE(listed.empty());
        run_program({"/bin/rm", "-r", cut, whole}, "");
    }
}

TEST_F(Terms, FilesThatCannotBeMadeAreRefusedFirst)
{
    // Judged before anything is asked: status 2, the message naming the
    // file, and no question on the output.
    struct refused {
        std::string file, why;
    } cases[] = {
        {dir + "/none/t.abcd", "does not exist"},
        {dir, "is a folder"},
        {"/dev/null", "is not a regular file"},
        {dir + "/none/t.{n}.abc", "does not exist"},
    };
    for (const refused& c : cases) {
        run_result r = run_quarvel({"--terms", c.file}, "");
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_NE(r.err.find("quarvel: --terms: \""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.file << " gave " << r.err;
        EXPECT_EQ(r.out, "") << "wrote or asked before refusing " << c.file;
    }
}

TEST_F(Terms, AFailedWriteKeepsTheOldFile)
{
    // A file size limit stops the terms file at 50 kB: status 1, a message
    // naming it, the old file as it was and no temporary left beside it.
    const std::string terms = dir + "/t.abcd";
    set_file(terms, "old\n");
    std::string cmd = "ulimit -f 100; exec \"$0\" \"$@\"";
    run_result r = run_program({"/bin/sh", "-c", cmd, quarvel_path(), "--nmin", "1000", "--nmax",
                                "1200", "--kmin", "1", "--kmax", "200001", "--primes", "100",
                                "--no-progress", "--terms", terms},
                               "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--terms: \"" + terms + "\" was not written"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(terms), "old\n");
    run_result ls = run_program({"/bin/ls", "-A", dir}, "");
    EXPECT_EQ(ls.out, "t.abcd\n");
}
