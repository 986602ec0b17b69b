// Options through getopt_long. Answers given here pass the same checks as
// typed ones; a bad one is a usage error, because nobody is there to ask.
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <getopt.h>

#include "quarvel/depth.h"
#include "version.h"

const char usage_text[] =
    "Usage: quarvel [options]\n"
    "Rates exponents n by the share of k*2^n+1 (odd k in a range) that no small\n"
    "odd prime divides. Answers not given as options are asked for.\n"
    "\n"
    "  -n, --nmin N    first exponent\n"
    "  -N, --nmax N    last exponent\n"
    "  -k, --kmin K    smallest k (made odd downwards), up to 2^62-1\n"
    "  -K, --kmax K    largest k (made odd upwards), up to 2^62-1\n"
    "  --primes P      sieve by the first P odd primes (the dialogue asks for 1 to\n"
    "                  1000; here any count up to the odd primes below 2^62)\n"
    "  -P, --pmax P    sieve by every odd prime up to P, 3 to 2^62\n"
    "  --form F        the numbers to keep free of small factors: +1 (k*2^n+1, the\n"
    "                  default), -1 (k*2^n-1), twin (both), sg (k*2^n-1 and\n"
    "                  k*2^(n+1)-1)\n"
    "  -W, --threads N worker threads (default: every core this process may use)\n"
    "  --csv           write CSV rows instead of the text report\n"
    "  --top N         after the report, the N exponents with the most survivors\n"
    "  --bottom N      after the report, the N exponents with the fewest survivors\n"
    "  -o, --output FILE  write the report to FILE instead of standard output\n"
    "  --resume        continue the report in the --output FILE of a cut-off run\n"
    "  --part I/N      do share I of N of the exponents, as CSV (see --merge)\n"
    "  --merge FILE... join the CSV parts of this run into the CSV of the whole run\n"
    "  --expect        the primes (pairs for twin, sg) the survivors should hold:\n"
    "                  a CSV column, after the text report their sum and the chance\n"
    "                  of at least one\n"
    "  --test-time S   S seconds a primality test takes: past the table's depth, say\n"
    "                  at the end how deep sieving pays\n"
    "  --no-progress   no status line on the terminal\n"
    "  --verbose       say on standard error which caches and kernels the run uses\n"
    "  --plot FILE     when the run ends, a picture of its scores in FILE (.svg, .png\n"
    "                  or .pdf; on Ctrl+C, of the exponents done)\n"
    "  --terms FILE    the survivors after the whole depth, as a candidate file for\n"
    "                  the testers (with --top or --bottom, of the ranked exponents);\n"
    "                  {n} in FILE makes a file per exponent\n"
    "  -f, --terms-format F  abcd (the default), abc or newpgen (also D, A, N)\n"
    "  -i, --input FILE  sieve on the candidates of FILE (ABCD, ABC or NewPGen) from\n"
    "                  its depth to --pmax; the ranges default to the file's\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "Every number given as an option may also be written as digits, e or E,\n"
    "digits (1e9 for 1000000000, 25E11).\n"
    "\n"
    "Examples:\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --primes 1000 --top 10\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --pmax 1e9 --csv > scan.csv\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --pmax 1e8 --form -1\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --pmax 1e8 --form twin\n"
    "  quarvel --nmin 5000 --nmax 5099 --kmin 1 --kmax 100000001 --primes 1000 --form sg\n"
    "  quarvel --nmin 1000 --nmax 1999 --kmin 1 --kmax 1000001 --pmax 1e9 --top 10 \\\n"
    "          --terms best.abcd\n"
    "  quarvel --input best.abcd --pmax 1e11 --terms deeper.abcd\n";

const char version_text[] = "quarvel " QUARVEL_VERSION "\n";

static const char hint[] = "; try 'quarvel --help'";

// v * 10 + d, saturating at hi + 1: the product is formed only where it
// cannot pass hi, so no digit string wraps around to a small value.
static uint64_t push_digit(uint64_t v, uint32_t d, uint64_t hi)
{
    return v > (hi - d) / 10 ? hi + 1 : v * 10 + d;
}

// A value in the exponent form that --pmax takes, such as 1e6 or +25E2,
// written out as plain digits for the checks of its option; anything else
// comes back as it is. A value past 2^64 stays past it (it only needs to be
// out of range), so no exponent wraps around to a small number.
static std::string plain_digits(const std::string& tok)
{
    size_t i = 0;
    std::string sign;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
        sign = tok[i++];
    size_t digits = i;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9')
        ++i;
    if (i == digits || i == tok.size() || (tok[i] != 'e' && tok[i] != 'E'))
        return tok;
    size_t power = i + 1;
    size_t j = power;
    while (j < tok.size() && tok[j] >= '0' && tok[j] <= '9')
        ++j;
    if (j == power || j != tok.size())
        return tok;
    std::string mantissa = tok.substr(digits, i - digits);
    mantissa.erase(0, std::min(mantissa.find_first_not_of('0'), mantissa.size() - 1));
    if (mantissa == "0")
        return sign + "0";
    uint64_t zeros = 0;
    for (size_t k = power; k < j; ++k)
        zeros = std::min<uint64_t>(zeros * 10 + uint64_t(tok[k] - '0'), 40);
    return sign + mantissa + std::string(size_t(zeros), '0');
}

// A token as a message shows it: cut after its first 20 characters.
static std::string shown_value(const std::string& tok)
{
    return tok.size() > 20 ? tok.substr(0, 20) + "..." : tok;
}

// A depth: digits (leading zeros allowed, no sign), or digits, e or E, digits
// for m * 10^x. Sets big when the value passes 2^62 and returns
// false for anything that is not such a number.
static bool parse_depth(const char* s, uint64_t& v, bool& big)
{
    const uint64_t cap = pmax_limit;
    uint64_t m = 0;
    big = false;
    const char* p = s;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p)
        m = push_digit(m, uint32_t(*p - '0'), cap);
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p < '0' || *p > '9')
            return false;
        uint64_t x = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            x = std::min<uint64_t>(x * 10 + uint64_t(*p - '0'), 100);
        for (uint64_t i = 0; i < x && m != 0 && m <= cap; ++i)
            m = push_digit(m, 0, cap);
    }
    if (*p)
        return false;
    big = m > cap;
    v = m;
    return true;
}

// A count up to hi (below 2^62): a whole number, an optional + before it.
// Returns false for anything else; sets big when it passes hi (a negative
// whole number lies below the range: big, with v 0).
static bool parse_count64(const char* s, uint64_t hi, uint64_t& v, bool& big)
{
    big = false;
    if (*s == '-' && s[1] >= '0' && s[1] <= '9') {
        for (const char* d = s + 1; *d; ++d)
            if (*d < '0' || *d > '9')
                return false;
        big = true;
        v = 0;
        return true;
    }
    if (*s == '+')
        ++s;
    if (!*s)
        return false;
    uint64_t x = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
        x = push_digit(x, uint32_t(*s - '0'), hi);
    }
    big = x > hi;
    v = x;
    return true;
}

// A count from lo to hi: a whole number, an optional + before it.
static bool parse_count(const char* s, uint32_t lo, uint32_t hi, uint32_t& v)
{
    uint64_t x = 0;
    bool big = false;
    if (!parse_count64(s, hi, x, big) || big || x < lo)
        return false;
    v = uint32_t(x);
    return true;
}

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
    if (o.merge && o.resume)
        return refuse("--merge writes a new file and cannot --resume");
    if (o.part && o.merge)
        return refuse("--part and --merge exclude each other: merge the parts in a run of their own");
    if (o.part && (o.top || o.bottom))
        return refuse("--part writes every row for --merge and cannot rank (--top, --bottom); "
                      "rank with --merge");
    if (o.merge && (!o.terms.empty() || !o.input.empty()))
        return refuse("--merge joins reports only and cannot take --terms or --input");
    if (o.resume && !o.input.empty())
        return refuse("--resume cannot carry on a run of --input (its last line would be "
                      "scored again without the file); run it again whole");
    if (o.resume && !o.terms.empty())
        return refuse("--resume cannot write --terms (the exponents of the earlier run are "
                      "not sieved again); write the terms in a run of their own");
    if (o.merge && o.merge_files.empty())
        return refuse("--merge needs the part files (CSV) to merge");
    if (o.part || o.merge)
        o.csv = true;
    if (o.resume && o.csv && (o.top || o.bottom))
        return refuse("--resume cannot carry on a ranked CSV (--csv with --top or --bottom), "
                      "which holds only the ranked rows; rank a finished CSV with --merge");
    if (o.csv && o.top && o.bottom)
        return refuse("CSV holds one ranking: give --top or --bottom, not both");
    return true;
}

bool parse_options(int argc, char** argv, run_options& o, std::string& err)
{
    // Long options take values above any character, so that optopt tells
    // an unknown letter from a long option that went wrong.
    enum { o_nmin = 256, o_nmax, o_kmin, o_kmax, o_primes, o_threads, o_csv, o_top,
           o_noprog, o_help, o_version, o_pmax, o_form, o_plot, o_bottom, o_output,
           o_resume, o_part, o_merge, o_expect, o_test_time, o_terms, o_terms_format,
           o_input, o_verbose };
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
        {"expect", no_argument, nullptr, o_expect},
        {"test-time", required_argument, nullptr, o_test_time},
        {"verbose", no_argument, nullptr, o_verbose},
        {"pmax", required_argument, nullptr, o_pmax},
        {"form", required_argument, nullptr, o_form},
        {"plot", required_argument, nullptr, o_plot},
        {"terms", required_argument, nullptr, o_terms},
        {"terms-format", required_argument, nullptr, o_terms_format},
        {"input", required_argument, nullptr, o_input},
        {"help", no_argument, nullptr, o_help},
        {"version", no_argument, nullptr, o_version},
        {nullptr, 0, nullptr, 0}};
    static const question qs[] = {q_nmin, q_nmax, q_kmin, q_kmax};
    static const char* const names[] = {"--nmin", "--nmax", "--kmin", "--kmax"};

    std::string tok[q_count], raw[q_count];
    bool have[q_count] = {};
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    for (;;) {
        // The short forms are the field's sieves' own.
        int c = getopt_long(argc, argv, ":hVo:f:i:n:N:k:K:P:W:", longs, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'n': c = o_nmin; break;
        case 'N': c = o_nmax; break;
        case 'k': c = o_kmin; break;
        case 'K': c = o_kmax; break;
        case 'P': c = o_pmax; break;
        case 'W': c = o_threads; break;
        default: break;
        }
        // The exponent form is taken by every numeric option.
        std::string value = optarg ? plain_digits(optarg) : std::string();
        if (c >= o_nmin && c <= o_kmax) {
            // Judged as a number now, so that a value that is another option
            // (--nmin --nmax 6) is named as the value it was taken for.
            const int i = c - o_nmin;
            uint32_t v = 0;
            uint64_t wide = 0;
            std::string why = qs[i] == q_kmin || qs[i] == q_kmax
                                  ? check_k_option(qs[i], value, answers(), wide)
                                  : check_answer(qs[i], value, answers(), v);
            if (!why.empty()) {
                if (value != optarg && why[0] == '"')
                    why = "\"" + shown_value(optarg) + why.substr(why.find('"', 1));
                err = std::string("quarvel: ") + names[i] + ": " + why + hint;
                return false;
            }
            tok[i] = value;
            raw[i] = optarg;
            have[i] = true;
            continue;
        }
        const char* const arg = value.c_str();
        // A value refused: the option, the value and why.
        auto bad = [&](const char* name, const std::string& why) {
            err = std::string("quarvel: --") + name + ": \"" + shown_value(optarg) + "\" is " +
                  why + hint;
            return false;
        };
        switch (c) {
        case o_primes: {
            bool big = false;
            bool num = parse_count64(arg, odd_primes_below_limit, o.primes, big);
            if (!num || big || o.primes == 0)
                return bad("primes", std::string(num ? "out of range" : "not a whole number") +
                                         " (expected 1 to " +
                                         std::to_string(odd_primes_below_limit) +
                                         ": the number of odd primes below 2^62; or the "
                                         "largest prime as --pmax)");
            break;
        }
        case o_pmax: {
            bool big = false;
            if (!parse_depth(optarg, o.pmax, big))
                return bad("pmax", "not a depth (expected a whole number from 3 to " +
                                       std::to_string(pmax_limit) + ", such as 1000000000 or 1e9)");
            if (big || o.pmax < 3)
                return bad("pmax", "out of range (expected 3 to " + std::to_string(pmax_limit) + ")");
            break;
        }
        case o_form: {
            if (!form_by_option(optarg, o.form))
                return bad("form", "not a form (expected " + form_options_text() + ")");
            o.form_given = true;
            break;
        }
        case o_threads:
            if (!parse_count(arg, 1, 1024, o.threads))
                return bad("threads", "not a thread count (expected 1 to 1024)");
            break;
        case o_top:
        case o_bottom:
            if (!parse_count(arg, 1, 1000000, c == o_top ? o.top : o.bottom))
                return bad(c == o_top ? "top" : "bottom", "not a ranking size (expected 1 to 1000000)");
            break;
        case 'o':
        case o_output:
            if (!*optarg) {
                err = std::string("quarvel: --output: the file name is empty (expected a path)") +
                      hint;
                return false;
            }
            o.output = optarg;
            break;
        case o_part:
            if (!parse_part(optarg, o.part, o.parts))
                return bad("part", "not a share (expected I/N with 1 <= I <= N, as 2/8)");
            break;
        case o_test_time: {
            // A plain decimal number of seconds (1e-3 and 0.5 too), above 0.
            char* end = nullptr;
            bool plain = *optarg && std::string(optarg).find_first_not_of("0123456789.eE+-") ==
                                        std::string::npos;
            double v = plain ? std::strtod(optarg, &end) : 0;
            if (!plain || end == optarg || *end || !std::isfinite(v) || v <= 0 || v > 1e9)
                return bad("test-time", "not a test time (expected seconds above 0, up to 1e9, "
                                        "such as 120 or 0.5)");
            o.test_time = v;
            break;
        }
        case o_expect: o.expect = true; break;
        case o_resume: o.resume = true; break;
        case o_merge: o.merge = true; break;
        case o_csv: o.csv = true; break;
        case o_noprog: o.progress = false; break;
        case o_verbose: o.verbose = true; break;
        case o_plot:
            o.plot = true;
            o.plot_file = optarg;
            break;
        case o_terms:
            if (!*optarg) {
                err = std::string("quarvel: --terms: the file name is empty (expected a path)") + hint;
                return false;
            }
            o.terms = optarg;
            break;
        case 'f':
        case o_terms_format: {
            // The long names, and the letters the field's sieves take.
            static const char* const names[] = {"abcd", "abc", "newpgen"};
            static const char* const letters[] = {"D", "A", "N"};
            int f = -1;
            for (int i = 0; i < 3; ++i)
                if (std::string(optarg) == names[i] || std::string(optarg) == letters[i])
                    f = i;
            if (f < 0)
                return bad(c == 'f' ? "terms-format (-f)" : "terms-format",
                           "not a candidate file format (expected abcd, abc or newpgen, "
                           "or D, A or N)");
            o.terms_fmt = terms_format(f);
            break;
        }
        case 'i':
        case o_input:
            if (!*optarg) {
                err = std::string("quarvel: --input: the file name is empty (expected a path)") + hint;
                return false;
            }
            o.input = optarg;
            break;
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
    if (o.primes && o.pmax) {
        err = std::string("quarvel: --primes and --pmax both set the depth; give one of them") +
              hint;
        return false;
    }
    if (o.primes) {
        // The number-of-primes question is answered: by the count itself
        // within the table, beyond it by the table's whole (the count stays
        // in o.primes).
        o.given.have[q_nprimes] = true;
        o.given.v[q_nprimes] = o.primes <= prm_size ? uint32_t(o.primes) : prm_size;
    }
    if (o.pmax) {
        o.given.have[q_nprimes] = true;
        o.given.v[q_nprimes] = prm_size;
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
    for (int i = 0; i < q_nprimes; ++i) {
        if (!have[i])
            continue;
        uint64_t v = 0;
        std::string why;
        if (qs[i] == q_kmin || qs[i] == q_kmax) {
            why = check_k_option(qs[i], tok[i], o.given, v);
        } else {
            uint32_t small = 0;
            why = check_answer(qs[i], tok[i], o.given, small);
            v = small;
        }
        if (!why.empty()) {
            if (tok[i] != raw[i] && why[0] == '"')
                why = "\"" + shown_value(raw[i]) + why.substr(why.find('"', 1));
            err = std::string("quarvel: ") + names[i] + ": " + why + hint;
            return false;
        }
        o.given.v[qs[i]] = v;
        o.given.have[qs[i]] = true;
    }
    return true;
}
