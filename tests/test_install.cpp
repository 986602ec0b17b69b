// The installed tree: cmake --install into a fresh folder gives the program
// and its manual page, the program runs from there, and the page carries the
// version and every option that --help lists, and formats without warnings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "run_util.h"
#include "version.h"

namespace {

struct installed : ::testing::Test {
    std::string prefix;

    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "quarvel-install-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        prefix = tmpl;
        run_result r =
            run_program({QUARVEL_CMAKE, "--install", QUARVEL_BUILD_DIR, "--prefix", prefix}, "");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    void TearDown() override
    {
        if (!prefix.empty())
            run_program({QUARVEL_CMAKE, "-E", "rm", "-rf", prefix}, "");
    }
};

// An option as roff writes it at the head of an item: ".B \-\-csv",
// ".BI \-\-top " N"", ".BR \-h ", " \-\-help".
std::string item_pattern(const std::string& option)
{
    std::string p = "\n\\.B[IR]? (.* )?";
    for (char c : option)
        p += c == '-' ? std::string("\\\\-") : std::string(1, c);
    return p + "[ \"\n]";
}

}  // namespace

TEST_F(installed, ProgramRunsFromTheTree)
{
    std::string bin = prefix + "/bin/quarvel";
    ASSERT_EQ(access(bin.c_str(), X_OK), 0) << bin;
    run_result v = run_program({bin, "--version"}, "");
    EXPECT_EQ(v.out, std::string("quarvel ") + QUARVEL_VERSION + "\n");
    run_result here = run_quarvel({}, "1 6 1 9 3\n");
    run_result there = run_program({bin}, "1 6 1 9 3\n");
    EXPECT_EQ(there.out, here.out);
    EXPECT_EQ(there.status, 0);
}

TEST_F(installed, ManualPageHoldsEveryOption)
{
    std::string page = prefix + "/share/man/man1/quarvel.1";
    std::string text = file_bytes(page);
    ASSERT_FALSE(text.empty()) << page;
    EXPECT_NE(text.find(std::string(".TH QUARVEL 1 \"\" \"quarvel ") + QUARVEL_VERSION + "\""),
              std::string::npos);
    EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder left unfilled";
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "EXAMPLES", "CSV", "ENVIRONMENT", "SEE ALSO"})
        EXPECT_NE(text.find(std::string("\n.SH ") + section), std::string::npos) << section;

    // Every option of the usage text is described under OPTIONS.
    size_t from = text.find("\n.SH OPTIONS"), to = text.find("\n.SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::string options = text.substr(from, to - from);
    std::string usage = run_quarvel({"--help"}, "").out;
    std::regex opt("(^|[ ,])(--?[a-zA-Z][a-z-]*)");
    std::set<std::string> seen;
    for (std::sregex_iterator i(usage.begin(), usage.end(), opt), end; i != end; ++i)
        seen.insert((*i)[2]);
    EXPECT_GE(seen.size(), 13u);  // today's options: the pattern does find them
    for (const std::string& o : seen) {
        EXPECT_TRUE(std::regex_search(options, std::regex(item_pattern(o))))
            << o << " is in --help but not described under OPTIONS in the manual page";
    }
}

TEST_F(installed, ManualPageFormatsCleanly)
{
    const std::string groff = QUARVEL_GROFF;
    if (groff.empty())
        GTEST_SKIP() << "no groff to format the page with";
    run_result r = run_program(
        {groff, "-man", "-ww", "-z", "-Tutf8", prefix + "/share/man/man1/quarvel.1"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
