// Options through getopt_long. Answers given here pass the same checks as
// typed ones; a bad one is a usage error, because nobody is there to ask.
#include "options.h"

#include <getopt.h>

#include "version.h"

const char usage_text[] =
    "Usage: quarvel [options]\n"
    "Rates exponents n by the share of k*2^n+1 (odd k in a range) that no small\n"
    "odd prime divides. Answers not given as options are asked for.\n"
    "\n"
    "  --nmin N        first exponent\n"
    "  --nmax N        last exponent\n"
    "  --kmin K        smallest k (made odd downwards)\n"
    "  --kmax K        largest k (made odd upwards)\n"
    "  --primes P      sieve by the first P odd primes, 1 to 1000\n"
    "  --threads N     worker threads (default: every core this process may use)\n"
    "  --csv           write CSV rows instead of the text report\n"
    "  --top N         after the report, the N exponents with the most survivors\n"
    "  --no-progress   no status line on the terminal\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "\n"
    "Example:\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --primes 1000 --top 10\n";

const char version_text[] = "quarvel " QUARVEL_VERSION "\n";

static bool parse_count(const char* s, uint32_t lo, uint32_t hi, uint32_t& v)
{
    if (*s == '+')
        ++s;
    if (!*s)
        return false;
    uint64_t x = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
        x = x * 10 + uint64_t(*s - '0');
        if (x > hi)
            return false;
    }
    if (x < lo)
        return false;
    v = uint32_t(x);
    return true;
}

static const char hint[] = "; try 'quarvel --help'";

bool parse_options(int argc, char** argv, run_options& o, std::string& err)
{
    // Long options take values above any character, so that optopt tells
    // an unknown letter from a long option that went wrong.
    enum { o_nmin = 256, o_nmax, o_kmin, o_kmax, o_primes, o_threads, o_csv, o_top,
           o_noprog, o_help, o_version };
    static const option longs[] = {
        {"nmin", required_argument, nullptr, o_nmin},
        {"nmax", required_argument, nullptr, o_nmax},
        {"kmin", required_argument, nullptr, o_kmin},
        {"kmax", required_argument, nullptr, o_kmax},
        {"primes", required_argument, nullptr, o_primes},
        {"threads", required_argument, nullptr, o_threads},
        {"csv", no_argument, nullptr, o_csv},
        {"top", required_argument, nullptr, o_top},
        {"no-progress", no_argument, nullptr, o_noprog},
        {"help", no_argument, nullptr, o_help},
        {"version", no_argument, nullptr, o_version},
        {nullptr, 0, nullptr, 0}};
    static const question qs[] = {q_nmin, q_nmax, q_kmin, q_kmax, q_nprimes};
    static const char* const names[] = {"--nmin", "--nmax", "--kmin", "--kmax", "--primes"};

    std::string tok[q_count];
    bool have[q_count] = {};
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    for (;;) {
        int c = getopt_long(argc, argv, ":hV", longs, nullptr);
        if (c == -1)
            break;
        if (c >= o_nmin && c <= o_primes) {
            tok[c - o_nmin] = optarg;
            have[c - o_nmin] = true;
            continue;
        }
        switch (c) {
        case o_threads:
            if (!parse_count(optarg, 1, 1024, o.threads)) {
                err = std::string("quarvel: --threads: \"") + optarg +
                      "\" is not a thread count (expected 1 to 1024)" + hint;
                return false;
            }
            break;
        case o_top:
            if (!parse_count(optarg, 1, 1000000, o.top)) {
                err = std::string("quarvel: --top: \"") + optarg +
                      "\" is not a ranking size (expected 1 to 1000000)" + hint;
                return false;
            }
            break;
        case o_csv: o.csv = true; break;
        case o_noprog: o.progress = false; break;
        case 'h':
        case o_help: o.help = true; break;
        case 'V':
        case o_version: o.version = true; break;
        case ':':
            err = std::string("quarvel: option '") + argv[optind - 1] + "' needs a value" + hint;
            return false;
        default:
            // An unknown letter may stand inside a group such as -hx, where
            // the word it came in is not yet behind optind.
            if (optopt > 0 && optopt < 256)
                err = std::string("quarvel: unknown option '-") + char(optopt) + "'" + hint;
            else
                err = std::string("quarvel: unknown option '") + argv[optind - 1] + "'" + hint;
            return false;
        }
    }
    if (optind < argc) {
        err = std::string("quarvel: unexpected argument '") + argv[optind] + "'" + hint;
        return false;
    }
    // Checked in dialogue order, so kmax is judged against a given kmin.
    for (int i = 0; i < q_count; ++i) {
        if (!have[i])
            continue;
        uint32_t v = 0;
        std::string why = check_answer(qs[i], tok[i], o.given, v);
        if (!why.empty()) {
            err = std::string("quarvel: ") + names[i] + ": " + why + hint;
            return false;
        }
        o.given.v[qs[i]] = v;
        o.given.have[qs[i]] = true;
    }
    return true;
}
