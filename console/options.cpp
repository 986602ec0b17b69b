// Options through getopt_long. Answers given here pass the same checks as
// typed ones; a bad one is a usage error, because nobody is there to ask.
#include "options.h"

#include <getopt.h>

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
    "  --bottom N      after the report, the N exponents with the fewest survivors\n"
    "  -o, --output FILE  write the report to FILE instead of standard output\n"
    "  --resume        continue the report in the --output FILE of a cut-off run\n"
    "  --part I/N      do share I of N of the exponents, as CSV (see --merge)\n"
    "  --merge FILE... join the CSV parts of this run into the CSV of the whole run\n"
    "  --no-progress   no status line on the terminal\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Example:\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --primes 1000 --top 10\n";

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

// "I/N" with 1 <= I <= N < 2^32.
static bool parse_part(const char* s, uint32_t& part, uint32_t& parts)
{
    std::string t = s;
    size_t slash = t.find('/');
    if (slash == std::string::npos)
        return false;
    std::string i = t.substr(0, slash), n = t.substr(slash + 1);
    return !i.empty() && !n.empty() && i[0] != '+' && n[0] != '+' &&
           parse_count(i.c_str(), 1, 4294967295u, part) &&
           parse_count(n.c_str(), 1, 4294967295u, parts) && part <= parts;
}

// The combinations that make no sense, found once every option is read.
static bool check_combination(run_options& o, std::string& err)
{
    auto refuse = [&err](const char* why) {
        err = std::string("quarvel: ") + why + hint;
        return false;
    };
    if (o.resume && o.output.empty())
        return refuse("--resume needs --output FILE, the report to continue");
    if (o.resume && (o.top || o.bottom))
        return refuse("--resume cannot rank (--top, --bottom); rank a finished CSV with --merge");
    if (o.merge && o.resume)
        return refuse("--merge writes a new file and cannot --resume");
    if (o.part && o.merge)
        return refuse("--part and --merge exclude each other: merge the parts in a run of their own");
    if (o.part && (o.top || o.bottom))
        return refuse("--part writes every row for --merge and cannot rank (--top, --bottom); "
                      "rank with --merge");
    if (o.merge && o.merge_files.empty())
        return refuse("--merge needs the part files (CSV) to merge");
    if (o.part || o.merge)
        o.csv = true;
    if (o.csv && o.top && o.bottom)
        return refuse("CSV holds one ranking: give --top or --bottom, not both");
    return true;
}

bool parse_options(int argc, char** argv, run_options& o, std::string& err)
{
    enum { o_nmin = 1, o_nmax, o_kmin, o_kmax, o_primes, o_threads, o_csv, o_top,
           o_noprog, o_help, o_version, o_bottom, o_output = 'o', o_resume = 256, o_part,
           o_merge };
    static const option longs[] = {
        {"nmin", required_argument, nullptr, o_nmin},
        {"nmax", required_argument, nullptr, o_nmax},
        {"kmin", required_argument, nullptr, o_kmin},
        {"kmax", required_argument, nullptr, o_kmax},
        {"primes", required_argument, nullptr, o_primes},
        {"threads", required_argument, nullptr, o_threads},
        {"csv", no_argument, nullptr, o_csv},
        {"top", required_argument, nullptr, o_top},
        {"bottom", required_argument, nullptr, o_bottom},
        {"output", required_argument, nullptr, o_output},
        {"resume", no_argument, nullptr, o_resume},
        {"part", required_argument, nullptr, o_part},
        {"merge", no_argument, nullptr, o_merge},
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
        int c = getopt_long(argc, argv, ":o:", longs, nullptr);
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
        case o_bottom:
            if (!parse_count(optarg, 1, 1000000, o.bottom)) {
                err = std::string("quarvel: --bottom: \"") + optarg +
                      "\" is not a ranking size (expected 1 to 1000000)" + hint;
                return false;
            }
            break;
        case o_output:
            if (!*optarg) {
                err = std::string("quarvel: --output: the file name is empty (expected a path)") +
                      hint;
                return false;
            }
            o.output = optarg;
            break;
        case o_part:
            if (!parse_part(optarg, o.part, o.parts)) {
                err = std::string("quarvel: --part: \"") + optarg +
                      "\" is not a share (expected I/N with 1 <= I <= N, as 2/8)" + hint;
                return false;
            }
            break;
        case o_resume: o.resume = true; break;
        case o_merge: o.merge = true; break;
        case o_csv: o.csv = true; break;
        case o_noprog: o.progress = false; break;
        case o_help: o.help = true; break;
        case o_version: o.version = true; break;
        case ':':
            err = std::string("quarvel: option '") + argv[optind - 1] + "' needs a value" + hint;
            return false;
        default:
            err = std::string("quarvel: unknown option '") + argv[optind - 1] + "'" + hint;
            return false;
        }
    }
    if (optind < argc && !o.merge) {
        err = std::string("quarvel: unexpected argument '") + argv[optind] + "'" + hint;
        return false;
    }
    for (int i = optind; i < argc; ++i)
        o.merge_files.push_back(argv[i]);
    if (!check_combination(o, err))
        return false;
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
