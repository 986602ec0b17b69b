// The same bytes from every build: transcripts of the native program against
// the 64-bit ARM build under qemu-aarch64, and against the native binary on
// an x86-64 without AVX (Nehalem) under qemu-x86_64; and the engine's tests
// on an x86-64 with AVX2 but no FMA. Each comparison runs when its emulator
// (and for ARM, the cross build) is here; CI, which installs them, sets
// QUARVEL_REQUIRE_PORTS, and there a missing one fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_util.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif

namespace {

struct transcript {
    const char* what;
    std::vector<std::string> args;
    const char* input;
    int status = 0;
};

// Dialogue runs whose extremes turn on the score's last bits, the edges of
// the ranges, and option runs with many distinct survivor counts, CSV, a
// ranking, a wide k range, several threads and a refused answer.
const transcript transcripts[] = {
    {"the README's example", {}, "1 6 1 9 3\n"},
    {"three candidates, extremes at 66.666664", {}, "1 12 1 5 2\n"},
    {"seven candidates", {}, "1 8 1 13 3\n"},
    {"the top of the k range, 1000 primes", {}, "5 6 4294967293 -1 1000\n"},
    {"the top of the n range", {}, "4294967294 -1 1 9 3\n"},
    {"a first score of 100", {}, "1 8 3 3 5\n"},
    {"many survivor counts",
     {"--nmin", "0", "--nmax", "300", "--kmin", "1", "--kmax", "20001", "--primes", "1000"},
     ""},
    {"CSV ranking",
     {"--nmin", "1000", "--nmax", "1400", "--kmin", "1", "--kmax", "4001", "--primes", "200",
      "--csv", "--top", "25"},
     ""},
    {"text ranking, three threads",
     {"--nmin", "70000", "--nmax", "70040", "--kmin", "1000001", "--kmax", "1100001", "--primes",
      "500", "--top", "5", "--threads", "3"},
     ""},
    {"one exponent, a wide k range",
     {"--nmin", "123457", "--nmax", "123457", "--kmin", "1", "--kmax", "8000001", "--primes",
      "1000"},
     ""},
    {"deeper, every stage",
     {"--nmin", "40", "--nmax", "43", "--kmin", "1", "--kmax", "400001", "--pmax", "2e7",
      "--threads", "2"},
     ""},
    {"deeper, a twin form over a few k",
     {"--nmin", "5000", "--nmax", "5200", "--kmin", "3", "--kmax", "61", "--pmax", "1e6", "--form",
      "twin", "--top", "3"},
     ""},
    {"deeper, the other forms in CSV",
     {"--nmin", "0", "--nmax", "20", "--kmin", "1", "--kmax", "99", "--pmax", "50000", "--form",
      "sg", "--csv"},
     ""},
    {"the -1 form near the top of n",
     {"--nmin", "4294967290", "--nmax", "-1", "--kmin", "1", "--kmax", "2001", "--pmax", "300007",
      "--form", "-1"},
     ""},
    {"expected primes, a text ranking",
     {"--nmin", "1000", "--nmax", "1040", "--kmin", "1", "--kmax", "40001", "--pmax", "1e6",
      "--expect", "--top", "3"},
     ""},
    {"expected pairs in CSV, from n = 0",
     {"--nmin", "0", "--nmax", "30", "--kmin", "1", "--kmax", "3001", "--primes", "300", "--form",
      "sg", "--expect", "--csv"},
     ""},
    {"expected twin pairs over a wide k range",
     {"--nmin", "100", "--nmax", "102", "--kmin", "1", "--kmax", "4000001", "--primes", "100",
      "--form", "twin", "--expect"},
     ""},
    {"a refused answer", {}, "1 2 7 5 3\n", 2},
};

// Runs every transcript natively and through prefix (an emulator and the
// program it runs) and compares output, errors and status byte for byte.
void compare_all(const std::vector<std::string>& prefix)
{
    for (const transcript& t : transcripts) {
        run_result native = run_quarvel(t.args, t.input);
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), t.args.begin(), t.args.end());
        run_result other = run_program(argv, t.input);
        EXPECT_EQ(other.out, native.out) << t.what;
        EXPECT_EQ(other.err, native.err) << t.what;
        EXPECT_EQ(other.status, native.status) << t.what;
        EXPECT_EQ(other.signal, 0) << t.what;
    }
}

bool required()
{
    return std::getenv("QUARVEL_REQUIRE_PORTS") != nullptr;
}

#ifdef SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Ends a test that runs this machine's binary under qemu-x86_64 where it
// cannot: a missing qemu, a build for this processor only or a sanitized one
// fails where the ports must run (QUARVEL_REQUIRE_PORTS) and is skipped
// elsewhere.
#define SKIP_WITHOUT_X86_QEMU(qemu)                                                                \
    do {                                                                                           \
        const char* none = "no qemu-x86_64 (Debian: qemu-user) on an x86-64 build machine";        \
        if ((qemu).empty()) {                                                                      \
            if (required())                                                                        \
                FAIL() << none;                                                                    \
            GTEST_SKIP() << none;                                                                  \
        }                                                                                          \
        const char* why = QUARVEL_MARCH_NATIVE                                                     \
                              ? "built with QUARVEL_NATIVE: the binary is meant for this "         \
                                "processor only"                                                   \
                          : sanitized ? "a sanitized binary does not run under qemu-user"          \
                                      : nullptr;                                                   \
        if (why && required())                                                                     \
            FAIL() << why << " (and QUARVEL_REQUIRE_PORTS asks for the ports)";                    \
        if (why)                                                                                   \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

}  // namespace

TEST(Ports, TableRunsNatively)
{
    // The native runs end as the table says, so equal output elsewhere means
    // equal reports, not equal failures.
    for (const transcript& t : transcripts) {
        run_result r = run_quarvel(t.args, t.input);
        EXPECT_EQ(r.status, t.status) << t.what;
        EXPECT_EQ(r.out.find(":score=") != std::string::npos ||
                      r.out.find(",survivors,") != std::string::npos,
                  t.status == 0)
            << t.what;
    }
}

TEST(Ports, Arm64UnderQemu)
{
    const std::string qemu = QUARVEL_QEMU_AARCH64, bin = QUARVEL_ARM_BIN;
    if (bin.empty()) {
        if (required())
            FAIL() << "no ARM build: " << QUARVEL_ARM_WHY;
        GTEST_SKIP() << "no ARM build: " << QUARVEL_ARM_WHY;
    }
    compare_all({qemu, bin});
}

TEST(Ports, X86BaselineUnderQemu)
{
    const std::string qemu = QUARVEL_QEMU_X86_64;
    SKIP_WITHOUT_X86_QEMU(qemu);
    compare_all({qemu, "-cpu", "Nehalem", quarvel_path()});
}

// A processor (or virtual machine) with AVX2 but without FMA runs the
// baseline loops: the start of the primes past 2^31, whose AVX2 version uses
// FMA, checked against one power at a time.
TEST(Ports, Avx2WithoutFmaUnderQemu)
{
    const std::string qemu = QUARVEL_QEMU_X86_64;
    SKIP_WITHOUT_X86_QEMU(qemu);
    run_result r = run_program(
        {qemu, "-cpu", "max,-fma", QUARVEL_ENGINE_TESTS, "--gtest_filter=PrimeClasses.*"}, "");
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 3 tests."), std::string::npos) << r.out;
}
