// The picture of a scan: the predicted share, the pieces the picture is made
// of, and --plot as a user meets it (the files it writes, its refusals before
// the scan, a failed drawing, an interrupt, a build without PLplot).
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "expect.h"
#include "plot.h"
#if QUARVEL_HAVE_PLOT
#include "plplot_load.h"
#endif
#include "primes.h"
#include "run_util.h"

using namespace quarvel;

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with everything in it.
struct scratch {
    fs::path dir;
    scratch()
    {
        // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
        // string literal.
        char name[] = "/tmp/quarvel-plot-XXXXXX";
        dir = mkdtemp(name);
    }
    // This also runs when an ASSERT or GTEST_SKIP returns from a test early, so files need no
    // cleanup of their own as long as they are made through at().
    ~scratch() { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

// What a shell command prints on standard output.
[[maybe_unused]] std::string command_output(const std::string& cmd)
{
    // A command that cannot be started gives the same empty string as one that prints nothing, and
    // the exit status from pclose is dropped. Callers can judge only by the text.
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    pclose(p);
    return out;
}

[[maybe_unused]] bool have_xmllint()
{
    // Tests that read an SVG back must ask this first: svg_text and svg_texts put XMLLINT at the
    // head of a shell command without checking it.
    return XMLLINT[0] != '\0';
}

// The whole text of an SVG as an XML parser reads it (entities decoded),
// or "not XML" when it does not parse.
[[maybe_unused]] std::string svg_text(const std::string& path)
{
    // With --noout xmllint is silent about a well-formed file, so anything printed, with standard
    // error merged in, counts as a complaint. The path stands in single quotes and must not
    // contain one itself.
    std::string cmd = std::string(XMLLINT) + " --noout '" + path + "' 2>&1";
    std::string complaints = command_output(cmd);
    if (!complaints.empty())
        return "not XML: " + complaints;
    return command_output(std::string(XMLLINT) + " --xpath 'string(/*)' '" + path +
                          "' 2>/dev/null");
}

// Draws 400 exponents over the first 1000 odd primes. "--plot" and its file must stay the last two
// entries, because SvgParsesAndCarriesTheTitle cuts them off to get the same run without a
// picture.
[[maybe_unused]] std::vector<std::string> small_run(const std::string& plot)
{
    return {"--nmin", "1000",     "--nmax", "1399",  "--kmin", "1",      "--kmax",
            "20001",  "--primes", "1000",   "--top", "3",      "--plot", plot};
}

sieve_params params(uint32_t nmin, uint32_t nmax, uint64_t kmin, uint64_t kmax, uint64_t pmax,
                    sieve_form form)
{
    sieve_params sp;
    sp.nmin = nmin;
    sp.nmax = nmax;
    sp.kmin = kmin;
    sp.kmax = kmax;
    sp.pmax = pmax;
    sp.form = form;
    return sp;
}

// Numbers the rows n0, n0 + 1 and so on, and uses the survivor count as the score too, so that
// expected lows and highs can be written as small whole numbers. At the top of the exponent range
// n0 wraps to 0 after the last row, which is harmless for an unsigned type.
std::vector<plot_row> rows_of(uint32_t n0, const std::vector<uint32_t>& survivors)
{
    std::vector<plot_row> rows;
    for (uint32_t s : survivors)
        rows.push_back({n0++, s, double(s)});
    return rows;
}

}  // namespace

TEST(ExpectedShare, SmallDepthsMultiplyExactly)
{
    struct share_case {
        uint64_t pmax;
        sieve_form form;
        double share;
    };
    // A single form keeps 1 - 1/p of the candidates at each odd prime p, a pair form 1 - 2/p. Up
    // to 7 that gives 100 * 48/105 = 45.71 for form_plus and 100 * 1/7 = 14.29 for the pairs. The
    // leading 100.0 keeps the divisions in floating point.
    const share_case cases[] = {
        {3, form_plus, 100.0 * 2 / 3},
        {3, form_minus, 100.0 * 2 / 3},
        {7, form_plus, 100.0 * 2 / 3 * 4 / 5 * 6 / 7},
        {8, form_plus, 100.0 * 2 / 3 * 4 / 5 * 6 / 7},  // the primes up to pmax, not pmax itself
        {7, form_twin, 100.0 * 1 / 3 * 3 / 5 * 5 / 7},
        {7, form_sg, 100.0 * 1 / 3 * 3 / 5 * 5 / 7},
        {2, form_plus, 100.0},  // no odd prime sieves
    };
    for (const share_case& c : cases)
        EXPECT_NEAR(expected_share(c.pmax, c.form), c.share, 1e-12)
            << "pmax " << c.pmax << " form " << int(c.form);
}

TEST(ExpectedShare, TableDepthAgreesWithTheSievingPrimes)
{
    // Passing the last prime of the product as pmax must cover exactly prm[0] to prm[count - 1],
    // so a bound that leaves out pmax itself would show here. The tolerance is relative because
    // the shares shrink as the count grows.
    for (uint32_t count : {1u, 10u, 1000u}) {
        double plus = 100, twin = 100;
        for (uint32_t i = 0; i < count; ++i) {
            plus *= 1.0 - 1.0 / prm[i];
            twin *= 1.0 - 2.0 / prm[i];
        }
        EXPECT_NEAR(expected_share(prm[count - 1], form_plus), plus, plus * 1e-12);
        EXPECT_NEAR(expected_share(prm[count - 1], form_twin), twin, twin * 1e-12);
    }
}

TEST(ExpectedShare, MertensTailIsCloseToTheFullProduct)
{
    // Exact to 10^6 against exact to 1000 with the estimate beyond.
    const uint64_t pmax = 1000000;
    for (sieve_form form : {form_plus, form_twin}) {
        // The third argument is the depth up to which primes are multiplied one by one. Set to
        // pmax it leaves nothing to estimate, which makes this the reference value.
        double exact = expected_share(pmax, form, pmax);
        double estimated = expected_share(pmax, form, 1000);
        EXPECT_NEAR(estimated / exact, 1.0, 0.03) << int(form);
        // Equal values would mean that the lower bound was ignored and no estimate was made, in
        // which case the closeness check above would pass without testing anything.
        EXPECT_NE(estimated, exact);
    }
    // Deep depths stay positive and below the exact part.
    double deep = expected_share(uint64_t(1) << 62, form_plus);
    EXPECT_GT(deep, 0.0);
    EXPECT_LT(deep, expected_share(exact_bound, form_plus));
}

TEST(PlotFormat, ByExtension)
{
    struct format_case {
        const char* name;
        plot_format format;
    };
    // Case does not matter, only the last extension counts, and a dot in a folder name is not one:
    // "dir.svg/scan" and "scan.svg.txt" are both unknown.
    const format_case cases[] = {
        {"scan.svg", plot_svg},         {"SCAN.PNG", plot_png}, {"out/scan.Pdf", plot_pdf},
        {"scan.gif", plot_unknown},     {"scan", plot_unknown}, {"scan.", plot_unknown},
        {"dir.svg/scan", plot_unknown}, {"", plot_unknown},     {"scan.svg.txt", plot_unknown},
    };
    for (const format_case& c : cases)
        EXPECT_EQ(plot_format_of(c.name), c.format) << c.name;
}

TEST(PlotShape, ColumnsHoldTheRangeOfTheirExponents)
{
    const std::vector<plot_row> rows = rows_of(10, {5, 7, 3, 3, 9, 1, 4, 4, 8, 2});
    // Ten exponents in five columns make two per column. The third covers n = 14 and 15 with
    // scores 9 and 1, so its low is 1 and its high 9 whichever comes first.
    std::vector<plot_column> cols = plot_columns(rows, 10, 19, 5);
    ASSERT_EQ(cols.size(), 5u);
    const double lows[] = {5, 3, 1, 4, 2}, highs[] = {7, 3, 9, 4, 8};
    for (size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(cols[i].nlo, 10 + 2 * i);
        EXPECT_EQ(cols[i].nhi, 11 + 2 * i);
        EXPECT_EQ(cols[i].low, lows[i]) << i;
        EXPECT_EQ(cols[i].high, highs[i]) << i;
    }
    // More columns than exponents: one column each.
    EXPECT_EQ(plot_columns(rows, 10, 19, 1200).size(), rows.size());
    // Exponents that a partial run never reached leave their columns out.
    cols = plot_columns(rows_of(10, {5, 7, 3}), 10, 19, 5);
    // The column edges still come from the full range 10 to 19, two exponents each, so rows 10 to
    // 12 fill one column and half of the next. That second column ends at 12, the last exponent
    // present, and not at its nominal edge 13.
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[1].nlo, 12u);
    EXPECT_EQ(cols[1].nhi, 12u);
}

TEST(PlotShape, ColumnsAtTheTopOfTheExponentRange)
{
    // This is 2^32 - 1, the largest 32-bit exponent. One step past it wraps to 0, so column edges
    // or loops that compute nmax + 1 in 32 bits would lose the last column or never end.
    const uint32_t top = 4294967295u;
    std::vector<plot_row> rows = rows_of(top - 3, {1, 2, 3, 4});
    std::vector<plot_column> cols = plot_columns(rows, top - 3, top, 2);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[1].nhi, top);
    EXPECT_EQ(cols[1].high, 4.0);
}

TEST(PlotShape, HistogramBinsWholeCounts)
{
    const std::vector<plot_row> rows = rows_of(1, {5, 5, 6, 9});
    // Counts 5 to 9 are five values, which fit in at most 10 bins at width 1; 7 and 8 keep their
    // empty bins. With at most 2 bins the width rises to 5/2 rounded up, 3, so 5 to 7 hold three
    // rows and 8 to 10 hold one.
    plot_histogram h = plot_bins(rows, 10);
    EXPECT_EQ(h.first, 5u);
    EXPECT_EQ(h.width, 1u);
    EXPECT_EQ(h.bins, (std::vector<uint64_t>{2, 1, 0, 0, 1}));
    h = plot_bins(rows, 2);
    EXPECT_EQ(h.width, 3u);
    EXPECT_EQ(h.bins, (std::vector<uint64_t>{3, 1}));
    EXPECT_TRUE(plot_bins({}, 10).bins.empty());
}

TEST(PlotShape, RankingFollowsTheReport)
{
    // Survivors by n from 20: ties go to the smaller n at both ends.
    const std::vector<plot_row> rows = rows_of(20, {4, 9, 2, 9, 4, 2, 7});
    struct rank_case {
        uint32_t count;
        bool most;
        std::vector<uint32_t> ns;
    };
    // The most survivors are 9 at n = 21 and 23, then 7 at 26; the fewest are 2 at 22 and 25, then
    // 4 at 20 and 24. A count beyond the seven rows returns them all, and 0 returns none.
    const rank_case cases[] = {
        {3, true, {21, 23, 26}},
        {4, false, {22, 25, 20, 24}},
        {100, true, {21, 23, 26, 20, 24, 22, 25}},
        {0, true, {}},
    };
    for (const rank_case& c : cases) {
        std::vector<uint32_t> ns;
        for (const plot_mark& m : plot_ranked(rows, c.count, c.most))
            ns.push_back(m.n);
        EXPECT_EQ(ns, c.ns) << c.count << (c.most ? " most" : " fewest");
    }
    // No more than the picture marks.
    std::vector<uint32_t> many(500, 1);
    // All 500 rows tie and the request is far larger than the list, so only the cap
    // plot_max_ranked can decide the size.
    EXPECT_EQ(plot_ranked(rows_of(0, many), 1000000, true).size(), size_t(plot_max_ranked));
}

TEST(PlotShape, TitleNamesFormRangeAndDepth)
{
    plot_input in;
    in.sp = params(1000, 1999, 1, 1000001, 7927, form_plus);
    EXPECT_EQ(
        plot_title(in),
        "Scores of k\u00b72\u207f+1 for odd k = 1 to 1000001, sieved by the odd primes up to 7927");
    // No rows are set yet, so the number of exponents must come from the range, both ends
    // included: 1999 - 1000 + 1 = 1000.
    EXPECT_EQ(plot_subtitle(in), "n = 1000 to 1999, 1000 exponents");
    in.sp.form = form_twin;
    in.sp.pmax = uint64_t(1) << 40;
    EXPECT_NE(plot_title(in).find("twin pairs"), std::string::npos);
    EXPECT_NE(plot_title(in).find("up to 1099511627776"), std::string::npos);
    in.sp.kmin = 9999999999999ull;
    // 2^62 - 1 has no exact double, so a title that passed k through floating point would show
    // other digits. The comma in the expected text makes sure that the number ends where it
    // should.
    in.sp.kmax = 4611686018427387903ull;
    EXPECT_NE(plot_title(in).find("odd k = 9999999999999 to 4611686018427387903,"),
              std::string::npos);
    in.partial = true;
    in.rows = rows_of(1000, {1, 2, 3});
    // A partial run counts its rows instead: three rows from n = 1000 end at 1002, while the full
    // range still gives the 1000.
    EXPECT_EQ(plot_subtitle(in), "partial, the run was interrupted: 3 of 1000 exponents of "
                                 "n = 1000 to 1999, done to n = 1002");
}

TEST(PlotOption, HelpDescribesIt)
{
    run_result r = run_quarvel({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--plot FILE"), std::string::npos);
}

TEST(PlotOption, RefusedBeforeTheScan)
{
    scratch s;
    // A regular file to be misused as a folder, a folder with a picture's name, and a named pipe.
    // Opening a pipe for writing can block until a reader comes, so it has to be refused by its
    // type. These are the three entries counted at the end.
    std::ofstream(s.at("plain")) << "x";
    fs::create_directory(s.at("folder.svg"));
    mkfifo(s.at("pipe.svg").c_str(), 0600);
    struct refusal {
        std::string file;
        std::string says;
    };
    // /proc stands for a folder that cannot be written because it refuses new files even to root,
    // whom permission bits on an ordinary folder would not stop.
    std::vector<refusal> cases = {
        {s.at("missing/scan.svg"), "does not exist"},
        {s.at("plain/scan.svg"), "is not a folder"},
        {s.at("folder.svg"), "is a folder"},
        {s.at("pipe.svg"), "is not a regular file"},
        {s.at("scan.gif"), "expected a name ending in .svg, .png or .pdf"},
        {s.at("scan"), "expected a name ending in .svg, .png or .pdf"},
        {"", "expected a name ending in .svg, .png or .pdf"},
        {"/proc/quarvel-scan.svg", "cannot write in folder \"/proc\""},
    };
#if !QUARVEL_HAVE_PLOT
    // The check of the extension comes before the question whether this build can draw, so those
    // cases keep their message; the others meet the missing plotting before their path is looked
    // at.
    for (refusal& c : cases)
        if (c.says.find("expected a name") == std::string::npos)
            c.says = "has no plotting";
#endif
    for (const refusal& c : cases) {
        // No answers given: a refusal after the dialogue had started would
        // show the banner and complain of the missing input instead.
        run_result r = run_quarvel({"--plot", c.file}, "");
        // Status 2 marks a refusal before the scan. A drawing that fails after it ends with 1, as
        // FailedDrawingKeepsTheOlderPicture expects.
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_NE(r.err.find("quarvel: --plot: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Nothing was left behind in the folders tried.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(s.dir)) {
        (void)e;
        ++entries;
    }
    // A probe file left by the check for a writable folder, or a "missing" folder created on the
    // way, would raise this count.
    EXPECT_EQ(entries, 3u);
}

#if QUARVEL_HAVE_PLOT

TEST(PlotOption, RefusesMoreExponentsThanAPictureTakes)
{
    scratch s;
    // 0 to 4294967295 is 2^32 exponents, a count that becomes 0 in 32 bits and would then slip
    // under the limit of 2^26.
    run_result r = run_quarvel({"--nmin", "0", "--nmax", "4294967295", "--kmin", "1", "--kmax", "3",
                                "--primes", "1", "--csv", "--plot", s.at("all.svg")},
                               "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("at most 67108864 exponents and this run has 4294967296"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(s.at("all.svg")));
    // A part of that run is drawn when its own share fits.
    r = run_quarvel({"--nmin", "0", "--nmax", "4294967295", "--kmin", "1", "--kmax", "3",
                     "--primes", "1", "--part", "65536/65536", "--plot", s.at("part.svg")},
                    "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(s.at("part.svg")));
}

// PLplot is loaded when a picture is wanted: a library that is missing, or
// is not PLplot, is refused with its name and the reason, and the right one
// still loads afterwards.
TEST(PlotLibrary, RefusesWhatIsNotPlplotThenLoadsIt)
{
    const struct {
        const char* library;
        const char* reason;
    } refused[] = {
        {"libquarvel-no-such-plplot.so.0", "cannot load PLplot (libquarvel-no-such-plplot.so.0"},
        {"libm.so.6", "the PLplot library libm.so.6 has no c_pladv"},
    };
    // The two names fail at different stages: the first cannot be loaded at all, while the maths
    // library loads but lacks a function that PLplot has.
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(load_plplot(c.library, why)) << c.library;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    std::string why;
    EXPECT_TRUE(load_plplot(why)) << why;
    EXPECT_TRUE(plot_can_draw(plot_svg, why)) << why;
}

TEST(PlotFile, SvgParsesAndCarriesTheTitle)
{
    scratch s;
    const std::string file = s.at("scan.svg");
    std::vector<std::string> args = small_run(file);
    run_result with = run_quarvel(args, "");
    // Drops "--plot" and the file name, the last two arguments of small_run.
    args.resize(args.size() - 2);
    run_result without = run_quarvel(args, "");
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.err, "");
    // The report is untouched: PLplot writes nothing to standard output.
    EXPECT_EQ(with.out, without.out);
    if (!have_xmllint())
        GTEST_SKIP() << "xmllint not found (Debian: libxml2-utils)";
    std::string text = svg_text(file);
    EXPECT_NE(text.find("Scores of k\u00b72\u207f+1 for odd k = 1 to 20001, sieved by the odd "
                        "primes up to 7927"),
              std::string::npos)
        << text.substr(0, 300);
    EXPECT_NE(text.find("n = 1000 to 1399, 400 exponents"), std::string::npos);
    EXPECT_NE(text.find("12.491743 %"), std::string::npos);  // the predicted share
    EXPECT_EQ(text.find("partial"), std::string::npos);
    // The best exponent of the report is labelled with the score of its own
    // line, not with the single-precision value kept as best.
    size_t at = without.out.rfind("(+ : ");
    ASSERT_NE(at, std::string::npos);
    // The 5 skips "(+ : ", and the exponent runs up to the arrow. rfind took the last such mark in
    // the report, which belongs to the final best.
    std::string best_n = without.out.substr(at + 5, without.out.find(" -> ", at) - at - 5);
    // The newline in front ties the match to the start of a line; without it n = 100 would also be
    // found inside 1100.
    size_t line = without.out.find("\n" + best_n + " :score= ");
    ASSERT_NE(line, std::string::npos) << best_n;
    // The 10 is the newline plus the nine characters of " :score= ", which leaves score_at on the
    // first digit.
    size_t score_at = line + best_n.size() + 10;
    std::string own = without.out.substr(score_at, without.out.find(" (+", score_at) - score_at);
    EXPECT_NE(text.find("best " + best_n + ": " + own), std::string::npos) << best_n << " " << own;
}

TEST(PlotFile, PngAndPdfCarryTheirSignatures)
{
    scratch s;
    struct format_case {
        const char* name;
        std::string magic;
    };
    // The upper-case name takes the case-blind extension check through a whole run, down to the
    // format of the bytes written.
    const format_case cases[] = {{"scan.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                                 {"scan.PDF", "%PDF-"}};
    for (const format_case& c : cases) {
        run_result r = run_quarvel(small_run(s.at(c.name)), "");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string bytes = file_bytes(s.at(c.name));
        EXPECT_GT(bytes.size(), 1000u) << c.name;
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
    }
}

TEST(PlotFile, MillionExponentsStayUnderFourMebibytes)
{
    scratch s;
    for (const char* name : {"million.svg", "million.pdf"}) {
        // The upper limit, 4194304 bytes, is about four per exponent, too few for an SVG element
        // each, so exponents have to be merged as in plot_columns. The lower limit catches a
        // picture that is all but empty.
        run_result r =
            run_quarvel({"--nmin", "1", "--nmax", "1000000", "--kmin", "1", "--kmax", "3",
                         "--primes", "1000", "--csv", "--top", "1", "--plot", s.at(name)},
                        "");
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(s.at(name).c_str(), &st), 0) << name;
        EXPECT_GT(st.st_size, 10000) << name;
        EXPECT_LE(st.st_size, 4 << 20) << name;
    }
}

TEST(PlotFile, FailedDrawingKeepsTheOlderPicture)
{
    scratch s;
    const std::string file = s.at("scan.svg");
    std::ofstream(file) << "older picture";
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // A file size limit makes the picture's writes fail (EFBIG), even
        // for root; the report goes to /dev/null, which it does not touch.
        rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        // By default SIGXFSZ kills the process at the first write past the limit. Ignored, it lets
        // the write fail with EFBIG, which the program can report. Both the limit and the ignored
        // signal carry over exec.
        signal(SIGXFSZ, SIG_IGN);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        close(err[0]);
        exec_quarvel(small_run(file));
    }
    // The parent must close its copy of the write end, or the read below would never see the end
    // of the stream. Reading before waitpid also keeps a child with much to say from blocking on a
    // full pipe.
    close(err[1]);
    std::string text;
    read_rest(err[0], text);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(text.find("quarvel: --plot: \"" + file + "\" was not written: File too large"),
              std::string::npos)
        << text;
    // The old bytes survive only if the target is not truncated or replaced before the new picture
    // is complete.
    EXPECT_EQ(file_bytes(file), "older picture");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(s.dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

TEST(PlotFile, InterruptDrawsThePartialPicture)
{
    // Each signal that ends a run early leaves the picture of what is done.
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        scratch s;
        const std::string file = s.at("partial.svg");
        char path[] = "/tmp/quarvel-plot-out-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // The file lives on through fd without a name, so nothing is left in /tmp even if an
        // assertion ends the test early.
        unlink(path);
        // The range is long enough for the scan to be still running when the signal comes, yet its
        // 49999001 exponents stay under the limit of 67108864 for a picture. The report goes to a
        // file because its size can be polled.
        child c = start_to_file({"--nmin", "1000", "--nmax", "50000000", "--kmin", "1", "--kmax",
                                 "2000001", "--primes", "1000", "--plot", file},
                                fd);
        ASSERT_GT(c.pid, 0);
        // Wait for a few report lines past the header.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st;
        // On a timeout the signal is sent all the same, and the checks below decide.
        while (std::chrono::steady_clock::now() < end && fstat(fd, &st) == 0 && st.st_size < 800)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(c.pid, signo);
        std::string err;
        read_rest(c.err, err);
        int status, sig;
        wait_child(c, status, sig);
        close(fd);
        // The process must end by the signal itself and not by an ordinary exit, so that whoever
        // started it can tell that it was interrupted, even though the picture was written first.
        EXPECT_EQ(sig, signo);
        EXPECT_EQ(err, "");
        ASSERT_TRUE(fs::exists(file));
        if (!have_xmllint())
            GTEST_SKIP() << "xmllint not found (Debian: libxml2-utils)";
        std::string text = svg_text(file);
        EXPECT_NE(text.find("partial, the run was interrupted"), std::string::npos)
            << text.substr(0, 300);
        EXPECT_NE(text.find("sieved by the odd primes up to 7927"), std::string::npos);
    }
}

#endif  // QUARVEL_HAVE_PLOT

// The calculator linked without a drawing back end, as a build without
// PLplot makes it: --plot is refused, everything else works as usual.
TEST(PlotOption, BuildWithoutPlottingSaysSo)
{
    scratch s;
    // Takes the arguments by value, because the program's path is put in front of them and the
    // answers are used again for the normal build.
    auto run_noplot = [](std::vector<std::string> args) {
        args.insert(args.begin(), QUARVEL_NOPLOT_BIN);
        return run_program(args, "");
    };
    run_result r = run_noplot({"--plot", s.at("scan.svg")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarvel: --plot: this build of quarvel has no plotting (it was built "
                     "without PLplot; on Debian install libplplot-dev and plplot-driver-cairo "
                     "and build again)\n");
    EXPECT_FALSE(fs::exists(s.at("scan.svg")));
    // An unknown extension is still named as such.
    r = run_noplot({"--plot", s.at("scan.gif")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no known extension"), std::string::npos) << r.err;
    const std::vector<std::string> answers = {"--nmin", "1",      "--nmax", "6",        "--kmin",
                                              "1",      "--kmax", "9",      "--primes", "3"};
    r = run_noplot(answers);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, run_quarvel(answers, "").out);
}

// The picture's texts one by one: tick labels, labels and title lines.
[[maybe_unused]] static std::vector<std::string> svg_texts(const std::string& path)
{
    // SVG elements are in a namespace that a plain //text would not match, hence local-name(). sed
    // turns each tag into a line break, so that every text lands on a line of its own; blank lines
    // are dropped and outer spaces trimmed below.
    std::string all =
        command_output(std::string(XMLLINT) + " --xpath '//*[local-name()=\"text\"]' '" + path +
                       "' 2>/dev/null | sed 's/<[^>]*>/\\n/g'");
    std::vector<std::string> texts;
    for (const std::string& line : split_lines(all)) {
        size_t from = line.find_first_not_of(' '), to = line.find_last_not_of(' ');
        if (from != std::string::npos)
            texts.push_back(line.substr(from, to - from + 1));
    }
    return texts;
}

TEST(PlotFile, AxesTitleAndLabelsStayOnThePage)
{
    // The build flag is tested at run time here, so this test compiles in both builds and reports
    // a skip instead of vanishing.
    if (!QUARVEL_HAVE_PLOT || !have_xmllint())
        GTEST_SKIP() << "no PLplot or no xmllint";
    scratch s;
    // Every score 0 or 100 (one candidate): no axis past either end.
    const std::string ends = s.at("ends.svg");
    run_result r = run_quarvel({"--nmin", "1", "--nmax", "40", "--kmin", "1", "--kmax", "1",
                                "--primes", "3", "--top", "3", "--plot", ends, "-o", s.at("r")},
                               "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> texts = svg_texts(ends);
    ASSERT_FALSE(texts.empty());
    // With k = 1 alone an exponent scores either 0 or 100. Padding the axis around these would
    // bring ticks such as -50 or 150, and the minus may be a hyphen or the sign U+2212.
    for (const std::string& t : texts) {
        EXPECT_NE(t, "-50");
        EXPECT_NE(t, "150");
        EXPECT_NE(t, "\u221250");
    }
    // A title too long for one line goes on two, each whole.
    const std::string far = s.at("far.svg");
    r = run_quarvel({"--nmin", "4294967000", "--nmax", "4294967295", "--kmin", "4000000001",
                     "--kmax", "4294967295", "--primes", "20", "--form", "sg", "--plot", far, "-o",
                     s.at("r")},
                    "");
    ASSERT_EQ(r.status, 0) << r.err;
    texts = svg_texts(far);
    // Compares whole texts, not parts of them, so a title line passes only if it was broken
    // exactly after the comma and nothing was cut off.
    auto has = [&texts](const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    EXPECT_TRUE(has("Scores of Sophie Germain pairs k\u00b72\u207f\u22121, k\u00b72\u207f\u207a"
                    "\u00b9\u22121 for odd k = 4000000001 to 4294967295,"));
    EXPECT_TRUE(has("sieved by the odd primes up to 73"));
}
