// The program as a user or script sees it: whole transcripts of dialogue
// runs, bad answers, range edges, options, CSV, ranking and output failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "run_util.h"
#include "version.h"

namespace {

// Builds one expected report line, newline included. The arguments run in the order the line
// prints them: n and its score, then the running best n and score, then the running worst n and
// score. Everything is text, so a transcript can pin the exact digits, and the CSV test can pass
// in row fields unchanged.
std::string line(const std::string& n, const std::string& s, const std::string& pn,
                 const std::string& ps, const std::string& mn, const std::string& ms)
{
    return n + " :score= " + s + " (+ : " + pn + " -> " + ps + " , - : " + mn + " -> " + ms + ")\n";
}

// The input stays a plain literal, while the expected text is an owned string because it is joined
// together at run time.
struct transcript_case {
    const char* input;
    std::string expect;
};

// With k from 1 to 9 there are five odd candidates, so two survivors print as 40.000000 and three
// as 60.000000.
const std::string s40 = "40.000000", s60 = "60.000000";

}  // namespace

// Compares whole standard output byte for byte, prompts included, so spacing, digits and the
// running best and worst are all fixed here. The long expectations are assembled first, and the
// table below then pairs each with the answers typed.
TEST(Transcript, DialogueRuns)
{
    // The last argument of the head is the largest prime used: three primes are 3, 5 and 7, hence
    // "7". At n = 1 the values k * 2^n + 1 for k = 1, 3, 5, 7, 9 are 3, 7, 11, 15, 19; only 11 and
    // 19 have no divisor among those primes, giving 2 of 5, or 40. At n = 6 the best moves from 2
    // to 6 although both scores print as 60.000000.
    std::string six = dialogue_head("1", "9", "1", "6", "7") + line("1", s40, "1", s40, "1", s40) +
                      line("2", s60, "2", s60, "1", s40) + line("3", s40, "2", s60, "1", s40) +
                      line("4", s40, "2", s60, "1", s40) + line("5", s40, "2", s60, "1", s40) +
                      line("6", s60, "6", s60, "1", s40);
    // Seven odd k from 1 to 13 make these 3/7 and 4/7 of 100.
    const std::string a = "42.857143", b = "57.142857";
    std::string seven = dialogue_head("1", "13", "1", "8", "7") + line("1", a, "1", a, "1", a) +
                        line("2", b, "2", b, "1", a);
    // The worst moves to each new n here although the printed score is the same. 42.857142857
    // rounds up to about 42.8571434 in single precision, so a fresh score compared with such a
    // stored value counts as lower. The same effect moves the best to 8 below, since 57.142857142
    // rounds down.
    for (const char* n : {"3", "4", "5", "6", "7"})
        seven += line(n, a, "2", b, n, a);
    seven += line("8", b, "8", b, "7", a);
    // The score and the stored extremes print differently for one and the same share: 2/3 shows as
    // 66.666667 in the score but 66.666664 as best or worst, which is its single-precision value.
    // Anyone who changes the type of the stored extremes changes these digits.
    const std::string hi = "66.666667", hs = "66.666664", lo = "33.333333", ls = "33.333332";
    std::string three = dialogue_head("1", "5", "1", "12", "5") + line("1", hi, "1", hs, "1", hs);
    std::string best = "1";
    for (int n = 2; n <= 12; ++n) {
        // For k = 1, 3, 5 and primes 3 and 5, these n leave two of three candidates and the others
        // leave one. The best follows each high n because 66.666667 exceeds the stored 66.666664,
        // while the worst stays at 2 because 33.333333 is not below the stored 33.333332.
        bool high = n == 4 || n == 5 || n == 8 || n == 9 || n == 12;
        if (high)
            best = std::to_string(n);
        three += line(std::to_string(n), high ? hi : lo, best, hs, "2", ls);
    }
    const std::string z = "0.000000", h = "100.000000", f = "50.000000";
    // A single k, 3, means each score is either 0 or 100, which exercises both ends of the scale.
    std::string edges = dialogue_head("3", "3", "1", "8", "13");
    for (int n = 1; n <= 8; ++n) {
        // With k = 3 and primes up to 13, n = 5, 6 and 8 give 97, 193 and 769, which none of them
        // divides. A value that is itself one of the primes does not survive: n = 1 gives 7 and n
        // = 2 gives 13, both scored 0.
        bool one = n == 5 || n == 6 || n == 8;
        // True ties keep the earlier n: the best stays at 5 when 6 and 8 also reach 100, and the
        // worst stays at 1 through the later zeros.
        edges += line(std::to_string(n), one ? h : z, n >= 5 ? "5" : "1", n >= 5 ? h : z, "1", z);
    }
    // The first three rows are the same answers split by newlines, by spaces, and by a mix with
    // tabs, blank lines and a carriage return, so whitespace must not matter, nor must a missing
    // final newline. Even k bounds move outwards: 2 to 10 becomes 1 to 11, six candidates of which
    // four survive.
    const transcript_case cases[] = {
        {"1\n6\n1\n9\n3\n", six},
        {"1 6 1 9 3", six},
        {"\t1\n\n 6 \n1\t9\r\n3\n", six},
        {"1 8 1 13 3\n", seven},
        {"1 12 1 5 2\n", three},
        {"5 5 2 10 1\n", dialogue_head("1", "11", "5", "5", "3") + line("5", hi, "5", hs, "5", hs)},
        {"5 4 1 9 3\n", dialogue_head("1", "9", "5", "4", "7")},
        {"1 8 3 3 5\n", edges},
        // A first score of 100 leaves the worst at its start, shown at nmin.
        {"5 6 3 3 5\n", dialogue_head("3", "3", "5", "6", "13") + line("5", h, "5", h, "5", h) +
                            line("6", h, "5", h, "5", h)},
        // Equal even bounds widen to two candidates; kmin 0 becomes 1.
        {"7 7 4 4 1\n", dialogue_head("3", "5", "7", "7", "3") + line("7", h, "7", h, "7", h)},
        {"8 8 4 4 1\n", dialogue_head("3", "5", "8", "8", "3") + line("8", f, "8", f, "8", f)},
        {"1 1 0 0 1\n", dialogue_head("1", "1", "1", "1", "3") + line("1", z, "1", z, "1", z)},
        {"0 0 1 1 1000\n",
         dialogue_head("1", "1", "0", "0", "7927") + line("0", h, "0", h, "0", h)},
        // The top of the k range: typed as -1, or reached by making it odd.
        {"5 6 4294967293 -1 1000\n", dialogue_head("-3", "-1", "5", "6", "7927") +
                                         line("5", f, "5", f, "5", f) +
                                         line("6", f, "5", f, "5", f)},
        {"5 5 -3 4294967294 1000\n",
         dialogue_head("-3", "-1", "5", "5", "7927") + line("5", f, "5", f, "5", f)},
        // The top of the n range: the scan ends after reporting it.
        {"4294967294 -1 1 9 3\n", dialogue_head("1", "9", "-2", "-1", "7") +
                                      line("-2", s60, "-2", s60, "-2", s60) +
                                      line("-1", s40, "-2", s60, "-1", s40)},
    };
    for (const transcript_case& c : cases) {
        run_result r = run_quarvel({}, c.input);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the input
        // printed with the failure tells which row it was.
        EXPECT_EQ(r.out, c.expect) << "input: " << c.input;
        // An empty n range says so on standard error.
        EXPECT_EQ(r.err, std::string(c.input) == "5 4 1 9 3\n"
                             ? "quarvel: no exponent lies in n = 5 to 4 (nmin is above nmax): "
                               "the report holds its header only\n"
                             : "")
            << "input: " << c.input;
        // An empty n range still counts as success: it gets a note on standard error, not a
        // failing status.
        EXPECT_EQ(r.status, 0) << "input: " << c.input;
    }
}

// Each bad answer must end the run with status 2 and one message that names the question, quotes
// the answer and states what is accepted.
TEST(Transcript, BadAnswers)
{
    // The range joins signed and unsigned 32-bit readings: the low end is -2^31 and the high end
    // 2^32 - 1, so -1 and 4294967295 are two spellings of one value.
    const std::string range = "(expected -2147483648 to 4294967295)";
    const std::string table = "(expected 1 to 1000: the table holds the first 1000 odd primes; "
                              "deeper with --primes or --pmax)";
    struct bad {
        const char* input;
        std::string err;
    } cases[] = {
        {"x", "nmin: \"x\" is not a whole number " + range},
        {"1 12abc", "nmax: \"12abc\" is not a whole number " + range},
        {"1 2 3.5", "kmin: \"3.5\" is not a whole number " + range},
        {"1 2 3 1e3", "kmax: \"1e3\" is not a whole number " + range},
        {"1 2 3 0x10", "kmax: \"0x10\" is not a whole number " + range},
        {"+", "nmin: \"+\" is not a whole number " + range},
        {"1 - 2", "nmax: \"-\" is not a whole number " + range},
        {"1 +-2", "nmax: \"+-2\" is not a whole number " + range},
        {"4294967296", "nmin: \"4294967296\" is out of range " + range},
        {"1 -2147483649", "nmax: \"-2147483649\" is out of range " + range},
        {"1 99999999999999999999999", "nmax: \"99999999999999999999999\" is out of range " + range},
        {"1 2 1 9 0", "nprimes (--primes): \"0\" is out of range " + table},
        {"1 2 1 9 1001", "nprimes (--primes): \"1001\" is out of range " + table},
        {"1 2 1 9 -1", "nprimes (--primes): \"-1\" is out of range " + table},
        {"1 2 7 5 3",
         "kmax: \"5\" is below kmin 7 (expected at least kmin once both are made odd)"},
        {"1 2 8 5", "kmax: \"5\" is below kmin 7 (expected at least kmin once both are made odd)"},
        // Bounds compare unsigned but print signed, as the echo line does.
        {"1 2 -1 -3", "kmax: \"-3\" is below kmin -1, which stands for 4294967295 (expected at "
                      "least kmin once both are made odd)"},
        {"1 2 3\x01", "kmin: \"3\\x01\" is not a whole number " + range},
        {"", "nmin: the input ended before an answer"},
        {"1 2 3 4\n", "nprimes (--primes): the input ended before an answer"},
        {"1 2 1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "kmax: \"aaaaaaaaaaaaaaaaaaaaaaaa...\" is not a whole number " + range},
    };
    // A bound is judged after it is made odd: in "1 2 8 5" the message speaks of kmin 7, not the 8
    // that was typed. Control bytes are shown escaped, as \x01, and long answers are cut to 24
    // characters plus dots.
    for (const bad& c : cases) {
        run_result r = run_quarvel({}, c.input);
        EXPECT_EQ(r.err, "quarvel: " + c.err + "\n") << "input: " << c.input;
        EXPECT_EQ(r.status, 2) << "input: " << c.input;
        // Standard output need not be empty, since prompts are written there before the bad answer
        // is read; what must be missing is any report line.
        EXPECT_EQ(r.out.find(":score="), std::string::npos) << "input: " << c.input;
    }
    // kmax given first: kmin is judged against it.
    run_result above = run_quarvel({"--kmax", "-5"}, "1 2 -1");
    EXPECT_EQ(above.err, "quarvel: kmin: \"-1\" is above kmax -5, which stands for 4294967291 "
                         "(expected at most kmax once both are made odd)\n");
    EXPECT_EQ(above.status, 2);
}

TEST(Transcript, LongAndEndlessAnswers)
{
    // Answers judged whole up to 4096 characters, leading zeros and sign
    // included; the dialogue and the option path give the same verdicts.
    const std::string range = "(expected -2147483648 to 4294967295)";
    const std::string rest = " 8 1 9 3\n";
    // The same four answers as the text above in option form, so that each nmin token can be tried
    // through both routes with nothing else changed.
    const std::vector<std::string> rest_opts = {"--nmax", "8", "--kmin",   "1",
                                                "--kmax", "9", "--primes", "3"};
    auto zeros = [](size_t n) { return std::string(n, '0'); };
    // Pairs a padded spelling with the short one it must equal.
    struct same {
        std::string token, as;
    } sound[] = {
        {zeros(65) + "7", "7"},
        {"-" + zeros(70) + "5", "-5"},
        {zeros(4095) + "7", "7"},        // 4096 characters
        {"+" + zeros(4094) + "6", "6"},  // 4096 with the sign
    };
    for (const same& c : sound) {
        run_result want = run_quarvel({}, c.as + rest);
        // Stops the test if the short spelling itself fails; otherwise two failing runs could
        // agree and pass.
        ASSERT_EQ(want.status, 0);
        run_result got = run_quarvel({}, c.token + rest);
        EXPECT_EQ(got.out, want.out) << c.as;
        EXPECT_EQ(got.err, want.err) << c.as;
        EXPECT_EQ(got.status, 0) << c.as;
        // Repeats the comparison through the options, again taking the short spelling as the
        // reference.
        std::vector<std::string> args = rest_opts, short_args = rest_opts;
        args.insert(args.begin(), {"--nmin", c.token});
        short_args.insert(short_args.begin(), {"--nmin", c.as});
        EXPECT_EQ(run_quarvel(args, "").out, run_quarvel(short_args, "").out) << c.as;
    }
    // The two refusals quote differently: a token within the limit but malformed keeps 24
    // characters, one past the limit keeps 20, the sign included, which is why 19 x follow the
    // minus.
    struct refused {
        std::string token, why;
    } bad[] = {
        {zeros(65) + "abc", "\"" + zeros(24) + "...\" is not a whole number " + range},
        {zeros(4096) + "7", "\"" + zeros(20) + "...\" runs past 4096 characters " + range},
        {"-" + std::string(9000, 'x'),
         "\"-" + std::string(19, 'x') + "...\" runs past 4096 characters " + range},
    };
    for (const refused& c : bad) {
        run_result r = run_quarvel({}, c.token + rest);
        EXPECT_EQ(r.err, "quarvel: nmin: " + c.why + "\n");
        EXPECT_EQ(r.status, 2);
        // "k= " opens the line that echoes the ranges, so its absence shows that the run stopped
        // before the report head.
        EXPECT_EQ(r.out.find("k= "), std::string::npos);
        std::vector<std::string> args = rest_opts;
        args.insert(args.begin(), {"--nmin", c.token});
        run_result o = run_quarvel(args, "");
        // The option route gives the same reason but names the option with its dashes and adds the
        // help hint.
        EXPECT_EQ(o.err, "quarvel: --nmin: " + c.why + "; try 'quarvel --help'\n");
        EXPECT_EQ(o.status, 2);
    }
    // Endless input and input that cannot be read end the dialogue at once
    // (the alarm only guards against a hang).
    std::string nuls;
    // Builds the escaped form of twenty zero bytes. Each is four visible characters, so the cut
    // counts input bytes, not the characters printed.
    for (int i = 0; i < 20; ++i)
        nuls += "\\x00";
    struct source {
        const char* path;
        std::string err;
    } sources[] = {
        {"/dev/zero",
         "quarvel: nmin: \"" + nuls + "...\" runs past 4096 characters " + range + "\n"},
        {"/", "quarvel: cannot read standard input: Is a directory\n"},
    };
    for (const source& c : sources) {
        // Opening a directory read-only succeeds on Linux and the failure comes at the first read,
        // which is how "/" reaches the read error path.
        int fd = open(c.path, O_RDONLY);
        ASSERT_GE(fd, 0) << c.path;
        run_result r = run_quarvel_from({}, fd, 60);
        close(fd);
        EXPECT_EQ(r.err, c.err) << c.path;
        EXPECT_EQ(r.status, 2) << c.path;
        // A signal here would mean that the 60 second alarm had to end the run.
        EXPECT_EQ(r.signal, 0) << c.path;
    }
}

// Options and dialogue must be interchangeable: the expected text is the dialogue's transcript
// with the prompts of the given answers taken out.
TEST(Options, AllAnswersGivenAskNothing)
{
    run_result d = run_quarvel({}, "1 8 1 13 3\n");
    run_result o = run_quarvel(
        {"--nmin", "1", "--nmax=8", "--kmin", "1", "--kmax", "13", "--primes", "3"}, "");
    std::string prompts = " nmin ?  nmax ?  kmin ?  kmax ?  Sieve : how many primes ? (< 1000) ";
    std::string expect = d.out;
    // Only the prompts are cut, so the head and report lines must match exactly. If the prompt
    // text were not found, erase would throw and fail the test.
    expect.erase(expect.find(prompts), prompts.size());
    EXPECT_EQ(o.out, expect);
    EXPECT_EQ(o.status, 0);
    // Given answers are not asked; the rest are, in the usual order.
    run_result p = run_quarvel({"--kmin", "1", "--nmax", "8"}, "1 13 3");
    std::string some = d.out;
    some.replace(some.find(prompts), prompts.size(),
                 " nmin ?  kmax ?  Sieve : how many primes ? (< 1000) ");
    EXPECT_EQ(p.out, some);
    // A negative value may follow the option as its own word.
    run_result neg = run_quarvel(
        {"--nmin", "5", "--nmax", "5", "--kmin", "-3", "--kmax", "-1", "--primes", "1000"}, "");
    EXPECT_NE(neg.out.find("k= -3 to -1 , n= 5 to 5 \n"), std::string::npos);
}

// The range holds 301 values of n and 150001 odd k, and the run with one thread is the reference
// for all the others. Uneven counts such as 3 and 7 check that the way work is divided does not
// show in the bytes.
TEST(Options, ThreadCountDoesNotChangeOutput)
{
    std::vector<std::string> base = {"--nmin", "0",      "--nmax", "300",      "--kmin",
                                     "1",      "--kmax", "300001", "--primes", "1000"};
    run_result one = run_quarvel(
        [&] {
            // Copies the base list so that the thread option of one run does not leak into the
            // next.
            auto a = base;
            a.insert(a.end(), {"--threads", "1"});
            return a;
        }(),
        "");
    ASSERT_EQ(one.status, 0);
    for (const char* t : {"2", "3", "7", "16"}) {
        auto a = base;
        a.insert(a.end(), {"--threads", t});
        EXPECT_EQ(run_quarvel(a, "").out, one.out) << t << " threads";
    }
}

// Guards the split between the two streams: whatever --verbose adds must go to standard error and
// leave the report untouched.
TEST(Options, VerboseNamesCachesAndKernelsOnStandardError)
{
    // The report is the same bytes; standard error says what the run found
    // and chose, for each path that QUARVEL_CPU can force here.
    const std::vector<std::string> base = {"--nmin", "100",    "--nmax", "104",    "--kmin",
                                           "1",      "--kmax", "200001", "--pmax", "3e6"};
    run_result plain = run_quarvel(base, "");
    ASSERT_EQ(plain.status, 0);
    auto args = base;
    args.push_back("--verbose");
    run_result loud = run_quarvel(args, "");
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.out, plain.out);
    // Only fixed fragments are looked for, because cache sizes, segment lengths and the kernels
    // chosen depend on the machine.
    for (const char* said :
         {"quarvel: caches per core: L1 data ", ", L2 ", "quarvel: segments of ",
          " odd k, windows of ", "quarvel: kernels: ", "this processor runs baseline"})
        EXPECT_NE(loud.err.find(said), std::string::npos) << said << " in:\n" << loud.err;
    // Without the option, the kernel choice must not be mentioned.
    EXPECT_EQ(plain.err.find("kernels"), std::string::npos) << plain.err;
}

TEST(Options, KernelSetsGiveTheSameBytes)
{
    // Every kernel set QUARVEL_CPU names gives the report of the default
    // run; a set this processor lacks, or a name that is none, is named on
    // standard error with what is accepted, and the run goes on.
    const std::vector<std::string> args = {"--nmin", "3000",   "--nmax", "3009", "--kmin", "1",
                                           "--kmax", "300001", "--pmax", "5e7",  "--form", "twin"};
    run_result plain = run_quarvel(args, "");
    ASSERT_EQ(plain.status, 0);
    for (const char* set : {"baseline", "avx2", "avx512", "sse9"}) {
        // Running through env sets the variable for that child alone, so the environment of the
        // test process and of later runs stays as it was.
        std::vector<std::string> argv = {"/usr/bin/env", std::string("QUARVEL_CPU=") + set,
                                         quarvel_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        run_result r = run_program(argv, "");
        EXPECT_EQ(r.status, 0) << set;
        // The report must match even when the requested set is refused, because the run then falls
        // back to another one.
        EXPECT_EQ(r.out, plain.out) << set;
        if (r.err.empty())
            continue;  // a set this processor has
        EXPECT_NE(r.err.find(std::string("QUARVEL_CPU=") + set), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("using "), std::string::npos) << r.err;
    }
    // The loop accepts a silent run as a supported set, so it would not notice if the made-up name
    // sse9 drew no message. This run demands the message.
    run_result bad = run_program({"/usr/bin/env", "QUARVEL_CPU=sse9", quarvel_path(), "--nmin", "1",
                                  "--nmax", "2", "--kmin", "1", "--kmax", "99", "--primes", "10"},
                                 "");
    EXPECT_NE(bad.err.find("expected baseline, avx2 or avx512"), std::string::npos) << bad.err;
}

// Covers errors found while reading the command line. The options accept a far wider k range than
// the dialogue, up to 2^62 - 1, and the messages must state that wider range.
TEST(Options, UsageErrors)
{
    const std::string hint = "; try 'quarvel --help'\n";
    struct usage {
        std::vector<std::string> args;
        // The complete message, compared exactly, including the hint at its end.
        std::string err;
    } cases[] = {
        {{"--frobnicate"}, "quarvel: unknown option '--frobnicate'" + hint},
        {{"stray"}, "quarvel: unexpected argument 'stray'" + hint},
        {{"--nmin"}, "quarvel: option '--nmin' needs a value" + hint},
        {{"--kmax", "12abc"},
         "quarvel: --kmax: \"12abc\" is not a whole number (expected -2147483648 to "
         "4611686018427387903, 2^62-1, once made odd, written out or as m e x such as 1e13; from "
         "4294967296 on without a sign)" +
             hint},
        {{"--primes", "0"},
         "quarvel: --primes: \"0\" is out of range (expected 1 to "
         "109932807585469972: the number of odd primes below 2^62; or the largest prime as "
         "--pmax)" +
             hint},
        {{"--kmin", "9", "--kmax", "5"},
         "quarvel: --kmax: \"5\" is below kmin 9 (expected at "
         "least kmin once both are made odd)" +
             hint},
        {{"--kmin", "-5", "--kmax", "9"},
         "quarvel: --kmax: \"9\" is below kmin -5, which stands for 4294967291 (expected at least "
         "kmin once both are made odd)" +
             hint},
        {{"--threads", "0"},
         "quarvel: --threads: \"0\" is not a thread count (expected 1 to 1024)" + hint},
        {{"--top", "x"},
         "quarvel: --top: \"x\" is not a ranking size (expected 1 to 1000000)" + hint},
        {{"--csv=1"}, "quarvel: unknown option '--csv=1'" + hint},
        {{"--help=1"}, "quarvel: unknown option '--help=1'" + hint},
        // An unknown letter is named alone, also inside a group.
        {{"-x"}, "quarvel: unknown option '-x'" + hint},
        {{"-hx"}, "quarvel: unknown option '-x'" + hint},
        {{"--csv", "-xV"}, "quarvel: unknown option '-x'" + hint},
        // A value that is the next option is named as the value it was taken for.
        {{"--nmin", "--nmax", "6"},
         "quarvel: --nmin: \"--nmax\" is not a whole number "
         "(expected -2147483648 to 4294967295)" +
             hint},
        {{"--primes", "-1"},
         "quarvel: --primes: \"-1\" is out of range (expected 1 to "
         "109932807585469972: the number of odd primes below 2^62; or the "
         "largest prime as --pmax)" +
             hint},
        {{"--top", std::string(30, '7')},
         "quarvel: --top: \"77777777777777777777...\" is not a ranking size (expected 1 to "
         "1000000)" +
             hint},
        {{"-K", "5e18"},
         "quarvel: --kmax: \"5e18\" is out of range (expected -2147483648 to "
         "4611686018427387903, 2^62-1, once made odd, written out or as m e x "
         "such as 1e13; from 4294967296 on without a sign)" +
             hint},
        {{"--threads", "2e3"},
         "quarvel: --threads: \"2e3\" is not a thread count (expected 1 to 1024)" + hint},
    };
    for (const usage& c : cases) {
        // Valid answers are waiting on the input, yet nothing may be written to standard output:
        // an option error must stop the run before the first prompt.
        run_result r = run_quarvel(c.args, "1 2 3 4 5");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
    run_result help = run_quarvel({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    for (const char* o : {"--nmin", "--nmax", "--kmin", "--kmax", "--primes", "--threads", "--csv",
                          "--top", "--no-progress", "--version", "Example"})
        EXPECT_NE(help.out.find(o), std::string::npos) << o;
}

TEST(Options, ShortFormsAndVersion)
{
    run_result help = run_quarvel({"--help"}, "");
    run_result ver = run_quarvel({"--version"}, "");
    // The number is the project's, from the build.
    EXPECT_EQ(ver.out, std::string("quarvel ") + QUARVEL_VERSION + "\n");
    // Holds a reference to one of the two runs above, which outlive the table. For "-hV" the
    // expected text is the help, so the first letter of a group decides.
    struct same {
        std::vector<std::string> args;
        const run_result& as;
    } cases[] = {
        {{"-h"}, help},
        {{"-V"}, ver},
        {{"-hV"}, help},
        {{"--csv", "-h"}, help},
        {{"--nmin", "5", "-V"}, ver},
    };
    for (const same& c : cases) {
        // Nothing is asked or run, whatever the input.
        run_result r = run_quarvel(c.args, "1 2 3 4 5");
        EXPECT_EQ(r.out, c.as.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(r.status, 0) << c.args[0];
    }
    for (const char* o : {"-h, --help", "-V, --version", "-n, --nmin", "-N, --nmax", "-k, --kmin",
                          "-K, --kmax", "-P, --pmax", "-W, --threads"})
        EXPECT_NE(help.out.find(o), std::string::npos) << o;
}

// The field's short forms and the power-of-ten form of every numeric option
// give the run that the long forms and plain digits give.
TEST(Options, ShortFormsAndPowersOfTenGiveTheSameRun)
{
    // The two argument lists must lead to the same run; for instance "2E1" stands for 20 and
    // "+1e0" for 1.
    struct alike {
        std::vector<std::string> args, as;
    } cases[] = {
        {{"-n", "1e1", "-N", "12", "-k", "1", "-K", "2E1", "--primes", "3", "-W", "2"},
         {"--nmin", "10", "--nmax", "12", "--kmin", "1", "--kmax", "20", "--primes", "3",
          "--threads", "2"}},
        {{"-n", "1", "-N", "3", "-k", "1", "-K", "9", "-P", "1e3", "--top", "2e0"},
         {"--nmin", "1", "--nmax", "3", "--kmin", "1", "--kmax", "9", "--pmax", "1000", "--top",
          "2"}},
        {{"-n", "1", "-N", "3", "-k", "1", "-K", "9", "--primes", "1e2", "--bottom", "+1e0"},
         {"--nmin", "1", "--nmax", "3", "--kmin", "1", "--kmax", "9", "--primes", "100", "--bottom",
          "1"}},
    };
    for (const alike& c : cases) {
        run_result a = run_quarvel(c.args, ""), b = run_quarvel(c.as, "");
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.err, "");
        // Requires a real report line, so that two outputs which are equal but hold no scores
        // cannot pass.
        EXPECT_NE(a.out.find(":score="), std::string::npos);
        EXPECT_EQ(a.out, b.out);
    }
}

// Runs the same job as text and as CSV, then rebuilds each text line from its row, which ties
// column order and digits of the two forms together.
TEST(Csv, RowsMatchReportLines)
{
    std::vector<std::string> args = {"--nmin", "90",     "--nmax", "160",      "--kmin",
                                     "1",      "--kmax", "2001",   "--primes", "25"};
    run_result text = run_quarvel(args, "");
    args.push_back("--csv");
    run_result csv = run_quarvel(args, "");
    ASSERT_EQ(csv.status, 0);
    EXPECT_EQ(csv.err, "");
    std::vector<std::string> rows = split_lines(csv.out);
    std::vector<std::string> lines = split_lines(text.out);
    // 71 values of n from 90 to 160 plus the column header; the text form has five head lines
    // instead of one.
    ASSERT_EQ(rows.size(), 72u);
    ASSERT_EQ(lines.size(), 5u + 71u);
    EXPECT_EQ(rows[0], "n,survivors,candidates,score,best_n,best_score,worst_n,worst_score");
    for (size_t i = 1; i < rows.size(); ++i) {
        // n,survivors,candidates,score,best_n,best_score,worst_n,worst_score
        std::vector<std::string> f;
        std::istringstream in(rows[i]);
        for (std::string x; std::getline(in, x, ',');)
            f.push_back(x);
        ASSERT_EQ(f.size(), 8u) << rows[i];
        // The odd k from 1 to 2001 number 1001.
        EXPECT_EQ(f[2], "1001");
        EXPECT_EQ(lines[4 + i] + "\n", line(f[0], f[3], f[4], f[5], f[6], f[7]));
        // The score is the survivor share in percent.
        EXPECT_NEAR(std::stod(f[3]), 100.0 * std::stod(f[1]) / 1001.0, 1e-6);
    }
    // Prompts for missing answers go to standard error, keeping the CSV clean.
    run_result ask = run_quarvel({"--csv", "--kmin", "1"}, "90 160 2001 25");
    EXPECT_EQ(ask.out, csv.out);
    EXPECT_EQ(ask.err, " nmin ?  nmax ?  kmax ?  Sieve : how many primes ? (< 1000) ");
}

// Uses the full CSV run as its own reference: sorting its rows must give what --top prints.
TEST(Top, RankingIsTheSortOfTheFullRun)
{
    // --csv stands last so that it can be popped off later for the text run.
    std::vector<std::string> args = {"--nmin", "0",   "--nmax",   "400", "--kmin", "1",
                                     "--kmax", "301", "--primes", "30",  "--csv"};
    run_result full = run_quarvel(args, "");
    std::vector<std::string> rows = split_lines(full.out);
    ASSERT_EQ(rows.size(), 402u);
    std::vector<std::pair<long, std::string>> all;
    for (size_t i = 1; i < rows.size(); ++i) {
        std::istringstream in(rows[i]);
        std::string n, s;
        std::getline(in, n, ',');
        std::getline(in, s, ',');
        // Keeps the whole row beside its survivor count, so the ranking can be compared as text
        // and not just by order.
        all.push_back({std::stol(s), rows[i]});
    }
    // Most survivors first; equal counts keep the scan's order (smaller n).
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The sizes sit around the 401 rows there are: one short of all, exactly all, and far more.
    // Ties are certain, since 151 candidates allow at most 152 different counts for 401 values of
    // n, so the order among equals is really tested.
    for (const char* n : {"1", "7", "400", "401", "5000"}) {
        auto a = args;
        a.insert(a.end(), {"--top", n});
        run_result top = run_quarvel(a, "");
        std::vector<std::string> got = split_lines(top.out);
        // Asking for more ranks than there are rows gives them all, without padding.
        size_t want = std::min<size_t>(std::stoul(n), all.size());
        ASSERT_EQ(got.size(), want + 1) << n;
        for (size_t i = 0; i < want; ++i)
            EXPECT_EQ(got[i + 1], all[i].second) << "rank " << i + 1;
    }
    // In text form the ranking follows the report lines.
    args.pop_back();
    args.insert(args.end(), {"--top", "3"});
    run_result text = run_quarvel(args, "");
    std::vector<std::string> lines = split_lines(text.out);
    // Five head lines, 401 report lines, then a blank line, the title and three ranks. The blank
    // line is therefore at index 5 + 401 = 406.
    ASSERT_EQ(lines.size(), 5u + 401u + 5u);
    EXPECT_EQ(lines[406], "");
    EXPECT_EQ(lines[407], "Top 3 by survivors (rank : n survivors score):");
    for (int i = 0; i < 3; ++i) {
        std::istringstream in(all[i].second);
        std::string n, s, c, sc;
        std::getline(in, n, ',');
        std::getline(in, s, ',');
        // The candidates column is read just to step over it, as a text rank shows n, survivors
        // and score.
        std::getline(in, c, ',');
        std::getline(in, sc, ',');
        EXPECT_EQ(lines[408 + i], " " + std::to_string(i + 1) + " : " + n + " " + s + " " + sc);
    }
    // nmax below nmin ranks nothing: no title over an empty ranking.
    for (bool csv : {false, true}) {
        std::vector<std::string> empty = {"--nmin", "5",      "--nmax", "4",        "--kmin",
                                          "1",      "--kmax", "9",      "--primes", "3"};
        if (csv)
            empty.push_back("--csv");
        run_result plain = run_quarvel(empty, "");
        empty.insert(empty.end(), {"--top", "3"});
        run_result ranked = run_quarvel(empty, "");
        EXPECT_EQ(ranked.status, 0);
        // With nothing to rank, --top must change no byte in either form.
        EXPECT_EQ(ranked.out, plain.out) << (csv ? "csv" : "text");
        EXPECT_EQ(ranked.out.find("Top"), std::string::npos);
    }
}

// A report that cannot be written must not look like success. The status is 1, unlike the 2 used
// for bad answers and options.
TEST(Output, LostOutputIsAFailure)
{
    // /dev/full opens normally and fails writes with "no space left", so it imitates a full disk
    // without needing one.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    run_result r = run_quarvel(
        {"--nmin", "1", "--nmax", "50", "--kmin", "1", "--kmax", "99", "--primes", "5"}, "", full);
    close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarvel: cannot write standard output: No space left on device\n");
    // Here standard output is closed from the start, which gives a different system error but the
    // same status.
    run_result shut = run_quarvel({}, "1 2 1 9 3", closed_fd);
    EXPECT_EQ(shut.status, 1);
    EXPECT_EQ(shut.err, "quarvel: cannot write standard output: Bad file descriptor\n");
}

// A reader that leaves early is normal in a pipeline, so this must produce no message, unlike the
// write failures above.
TEST(Output, ReaderGoingAwayEndsQuietly)
{
    // The shell's `quarvel ... | head -1`: the pipe closes after one line.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The child plays head: it reads byte by byte up to the first newline and exits, which closes
    // the last read end.
    pid_t pid = fork();
    if (pid == 0) {
        // The child gives up its copy of the write end, as it only reads.
        close(p[1]);
        char c;
        while (read(p[0], &c, 1) == 1 && c != '\n') {
        }
        // _exit skips the exit handlers and stream flushing inherited from the test process, which
        // would otherwise run a second time in the child.
        _exit(0);
    }
    // The parent must drop its read end before the run. While any read end stays open the kernel
    // sends no SIGPIPE, and the writer would block on a full pipe instead.
    close(p[0]);
    // Two million report lines far exceed what a pipe buffers, so the program is still writing
    // when the reader has gone.
    run_result r = run_quarvel(
        {"--nmin", "0", "--nmax", "2000000", "--kmin", "1", "--kmax", "99", "--primes", "5"}, "",
        p[1]);
    close(p[1]);
    EXPECT_EQ(r.err, "");
    // Accepts death by the signal itself or the shell's convention for it, 128 + 13 = 141.
    EXPECT_TRUE(r.signal == SIGPIPE || r.status == 141) << r.status << " " << r.signal;
}
