// Options through getopt_long. Answers given here pass the same checks as
// typed ones; a bad one is a usage error, because nobody is there to ask.
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <getopt.h>

#include "quarvel/depth.h"
#include "version.h"

namespace quarvel {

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
    "  --resume        continue the report in the --output FILE of a cut-off run,\n"
    "                  from its saved state FILE.state when there is one (with\n"
    "                  --terms or --factors: from the state only, else anew)\n"
    "  --checkpoint M  past the table's depth, save the state of the work inside\n"
    "                  the depth to FILE.state at least every M minutes (default\n"
    "                  10; fractions allowed; 0: never), and on Ctrl+C; --terms\n"
    "                  and --factors files grow as T.part beside them meanwhile;\n"
    "                  under MPI rank 0 keeps the units the ranks have sieved\n"
    "  --part I/N      do share I of N of the exponents, as CSV (see --merge)\n"
    "  --merge FILE... join the CSV parts of this run into the CSV of the whole run\n"
    "  --expect        the primes (pairs for twin, sg) the survivors should hold:\n"
    "                  a CSV column, after the text report their sum and the chance\n"
    "                  of at least one\n"
    "  --test-time S   S seconds a primality test takes: past the table's depth, say\n"
    "                  at the end how deep sieving pays\n"
    "  --no-progress   no status line on the terminal\n"
    "  --verbose       say on standard error which caches and kernels the run uses,\n"
    "                  and what each checkpoint costs\n"
    "  --plot FILE     when the run ends, a picture of its scores in FILE (.svg, .png\n"
    "                  or .pdf; on Ctrl+C, of the exponents done)\n"
    "  --terms FILE    the survivors after the whole depth, as a candidate file for\n"
    "                  the testers (with --top or --bottom, of the ranked exponents);\n"
    "                  {n} in FILE makes a file per exponent\n"
    "  -f, --terms-format F  abcd (the default), abc or newpgen (also D, A, N)\n"
    "  -i, --input FILE  sieve on the candidates of FILE (ABCD, ABC or NewPGen) from\n"
    "                  its depth to --pmax; the ranges default to the file's\n"
    "  --factors FILE  for each k that this run removes (past the --input file's\n"
    "                  depth, or the table's), the smallest prime that divides it,\n"
    "                  as lines \"p | k*2^n+1\" by n, then k\n"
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
        return refuse(
            "--part and --merge exclude each other: merge the parts in a run of their own");
    if (o.part && (o.top || o.bottom))
        return refuse("--part writes every row for --merge and cannot rank (--top, --bottom); "
                      "rank with --merge");
    if (o.merge && (!o.terms.empty() || !o.input.empty() || !o.factors.empty()))
        return refuse("--merge joins reports only and cannot take --terms, --input or --factors");
    if (o.resume && !o.input.empty())
        return refuse("--resume cannot carry on a run of --input (its last line would be "
                      "scored again without the file); run it again whole");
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

namespace {

// The kinds of value an option takes, each read by a parser of its own.
enum class value_kind {
    answer,    // a question of the dialogue (nmin, nmax, kmin, kmax)
    primes,    // a count of odd primes
    depth,     // the largest sieving prime
    form,      // the numbers to keep free of small factors
    count,     // a whole number in a range, into a count field
    file,      // a file name that may not be empty, into a path field
    picture,   // the file of the picture
    part,      // a share I/N
    seconds,   // the time of a primality test
    minutes,   // the interval between checkpoints
    format,    // a candidate file format
    flag_on,   // no value: sets a flag
    flag_off,  // no value: clears a flag
};

// An option: its long name, its short letter (0 for none), the kind of its
// value and where that goes in run_options.
struct option_row {
    const char* name;
    char letter;
    value_kind kind;
    question answer;
    bool run_options::*flag;
    uint32_t run_options::*count;
    std::string run_options::*path;
    uint32_t lo, hi;   // count: the range taken
    const char* what;  // count: what the value is, for a refusal
};

option_row answer_row(const char* name, char letter, question q)
{
    return {name, letter, value_kind::answer, q, nullptr, nullptr, nullptr, 0, 0, nullptr};
}

option_row value_row(const char* name, char letter, value_kind kind)
{
    return {name, letter, kind, q_nmin, nullptr, nullptr, nullptr, 0, 0, nullptr};
}

option_row flag_row(const char* name, char letter, value_kind kind, bool run_options::*flag)
{
    return {name, letter, kind, q_nmin, flag, nullptr, nullptr, 0, 0, nullptr};
}

option_row count_row(const char* name, char letter, uint32_t run_options::*count, uint32_t lo,
                     uint32_t hi, const char* what)
{
    return {name, letter, value_kind::count, q_nmin, nullptr, count, nullptr, lo, hi, what};
}

option_row file_row(const char* name, char letter, std::string run_options::*path)
{
    return {name, letter, value_kind::file, q_nmin, nullptr, nullptr, path, 0, 0, nullptr};
}

// Every option, one row each; the short forms are the field's sieves' own.
const option_row option_rows[] = {
    answer_row("nmin", 'n', q_nmin),
    answer_row("nmax", 'N', q_nmax),
    answer_row("kmin", 'k', q_kmin),
    answer_row("kmax", 'K', q_kmax),
    value_row("primes", 0, value_kind::primes),
    count_row("threads", 'W', &run_options::threads, 1, 1024,
              "not a thread count (expected 1 to 1024)"),
    flag_row("csv", 0, value_kind::flag_on, &run_options::csv),
    count_row("top", 0, &run_options::top, 1, 1000000,
              "not a ranking size (expected 1 to 1000000)"),
    count_row("bottom", 0, &run_options::bottom, 1, 1000000,
              "not a ranking size (expected 1 to 1000000)"),
    file_row("output", 'o', &run_options::output),
    flag_row("resume", 0, value_kind::flag_on, &run_options::resume),
    value_row("checkpoint", 0, value_kind::minutes),
    value_row("part", 0, value_kind::part),
    flag_row("merge", 0, value_kind::flag_on, &run_options::merge),
    flag_row("no-progress", 0, value_kind::flag_off, &run_options::progress),
    flag_row("expect", 0, value_kind::flag_on, &run_options::expect),
    value_row("test-time", 0, value_kind::seconds),
    flag_row("verbose", 0, value_kind::flag_on, &run_options::verbose),
    value_row("pmax", 'P', value_kind::depth),
    value_row("form", 0, value_kind::form),
    value_row("plot", 0, value_kind::picture),
    file_row("terms", 0, &run_options::terms),
    value_row("terms-format", 'f', value_kind::format),
    file_row("input", 'i', &run_options::input),
    file_row("factors", 0, &run_options::factors),
    flag_row("help", 'h', value_kind::flag_on, &run_options::help),
    flag_row("version", 'V', value_kind::flag_on, &run_options::version),
};
constexpr int option_total = int(sizeof option_rows / sizeof option_rows[0]);

// getopt_long's views of the table: long options take values above any
// character, so that optopt tells an unknown letter from a long option that
// went wrong.
constexpr int long_base = 256;

const option* long_options()
{
    static option longs[option_total + 1] = {};
    if (!longs[0].name)
        for (int i = 0; i < option_total; ++i) {
            const value_kind kind = option_rows[i].kind;
            const bool takes = kind != value_kind::flag_on && kind != value_kind::flag_off;
            longs[i] = {option_rows[i].name, takes ? required_argument : no_argument, nullptr,
                        long_base + i};
        }
    return longs;
}

std::string short_options()
{
    std::string letters = ":";
    for (const option_row& row : option_rows)
        if (row.letter) {
            letters += row.letter;
            const bool takes = row.kind != value_kind::flag_on && row.kind != value_kind::flag_off;
            if (takes)
                letters += ':';
        }
    return letters;
}

// The row of what getopt_long returned, or null for an error.
const option_row* row_of(int c)
{
    if (c >= long_base && c < long_base + option_total)
        return &option_rows[c - long_base];
    for (const option_row& row : option_rows)
        if (row.letter && row.letter == c)
            return &row;
    return nullptr;
}

// An option's value as it was written and, for the numeric ones, in plain
// digits; and the answers to the questions, judged together at the end.
struct option_value {
    const char* raw;
    std::string digits;
    bool by_letter;
};

struct given_answers {
    std::string tok[q_count], raw[q_count];
    bool have[q_count] = {};
};

const question answer_questions[] = {q_nmin, q_nmax, q_kmin, q_kmax};
const char* const answer_names[] = {"--nmin", "--nmax", "--kmin", "--kmax"};

// A value refused: the option, the value and why.
bool refuse_value(const char* name, const option_value& v, const std::string& why, std::string& err)
{
    err = std::string("quarvel: --") + name + ": \"" + shown_value(v.raw) + "\" is " + why + hint;
    return false;
}

// Judged as a number now, so that a value that is another option
// (--nmin --nmax 6) is named as the value it was taken for.
bool take_answer(const option_row& row, const option_value& v, given_answers& given,
                 std::string& err)
{
    const int i = row.answer;
    const question q = answer_questions[i];
    uint32_t checked = 0;
    uint64_t wide = 0;
    std::string why = q == q_kmin || q == q_kmax ? check_k_option(q, v.digits, answers(), wide)
                                                 : check_answer(q, v.digits, answers(), checked);
    if (!why.empty()) {
        if (v.digits != v.raw && why[0] == '"')
            why = "\"" + shown_value(v.raw) + why.substr(why.find('"', 1));
        err = std::string("quarvel: ") + answer_names[i] + ": " + why + hint;
        return false;
    }
    given.tok[i] = v.digits;
    given.raw[i] = v.raw;
    given.have[i] = true;
    return true;
}

bool take_primes(const option_value& v, run_options& o, std::string& err)
{
    bool big = false;
    bool num = parse_count64(v.digits.c_str(), odd_primes_below_limit, o.primes, big);
    if (!num || big || o.primes == 0)
        return refuse_value("primes", v,
                            std::string(num ? "out of range" : "not a whole number") +
                                " (expected 1 to " + std::to_string(odd_primes_below_limit) +
                                ": the number of odd primes below 2^62; or the "
                                "largest prime as --pmax)",
                            err);
    return true;
}

bool take_depth(const option_value& v, run_options& o, std::string& err)
{
    bool big = false;
    if (!parse_depth(v.raw, o.pmax, big))
        return refuse_value("pmax", v,
                            "not a depth (expected a whole number from 3 to " +
                                std::to_string(pmax_limit) + ", such as 1000000000 or 1e9)",
                            err);
    if (big || o.pmax < 3)
        return refuse_value("pmax", v,
                            "out of range (expected 3 to " + std::to_string(pmax_limit) + ")", err);
    return true;
}

bool take_form(const option_value& v, run_options& o, std::string& err)
{
    if (!form_by_option(v.raw, o.form))
        return refuse_value("form", v, "not a form (expected " + form_options_text() + ")", err);
    o.form_given = true;
    return true;
}

bool take_count(const option_row& row, const option_value& v, run_options& o, std::string& err)
{
    if (!parse_count(v.digits.c_str(), row.lo, row.hi, o.*row.count))
        return refuse_value(row.name, v, row.what, err);
    return true;
}

bool take_file(const option_row& row, const option_value& v, run_options& o, std::string& err)
{
    if (!*v.raw) {
        err = std::string("quarvel: --") + row.name + ": the file name is empty (expected a path)" +
              hint;
        return false;
    }
    o.*row.path = v.raw;
    return true;
}

bool take_part(const option_value& v, run_options& o, std::string& err)
{
    if (!parse_part(v.raw, o.part, o.parts))
        return refuse_value("part", v, "not a share (expected I/N with 1 <= I <= N, as 2/8)", err);
    return true;
}

// A plain decimal number of seconds (1e-3 and 0.5 too), above 0.
bool take_seconds(const option_value& v, run_options& o, std::string& err)
{
    char* end = nullptr;
    const char* raw = v.raw;
    bool plain = *raw && std::string(raw).find_first_not_of("0123456789.eE+-") == std::string::npos;
    double seconds = plain ? std::strtod(raw, &end) : 0;
    if (!plain || end == raw || *end || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9)
        return refuse_value("test-time", v,
                            "not a test time (expected seconds above 0, up to 1e9, "
                            "such as 120 or 0.5)",
                            err);
    o.test_time = seconds;
    return true;
}

// Minutes: digits with at most one point among or after them (10, 0.5, .5,
// 2.), from 0 to 100000.
bool take_minutes(const option_value& v, run_options& o, std::string& err)
{
    double whole = 0, scale = 1;
    bool point = false, digit = false, plain = true;
    for (const char* p = v.raw; *p && plain; ++p) {
        if (*p == '.' && !point) {
            point = true;
        } else if (*p >= '0' && *p <= '9') {
            digit = true;
            if (point) {
                scale /= 10;
                whole += scale * (*p - '0');
            } else {
                whole = std::min(whole * 10 + (*p - '0'), 1e9);
            }
        } else {
            plain = false;
        }
    }
    if (!plain || !digit || whole > 100000)
        return refuse_value("checkpoint", v,
                            "not a number of minutes (expected 0 to 100000, such as 10 or 0.5; "
                            "0 for no checkpoints)",
                            err);
    o.checkpoint = whole;
    return true;
}

// The long names, and the letters the field's sieves take.
bool take_format(const option_value& v, run_options& o, std::string& err)
{
    static const char* const names[] = {"abcd", "abc", "newpgen"};
    static const char* const letters[] = {"D", "A", "N"};
    int f = -1;
    for (int i = 0; i < 3; ++i)
        if (std::string(v.raw) == names[i] || std::string(v.raw) == letters[i])
            f = i;
    if (f < 0)
        return refuse_value(v.by_letter ? "terms-format (-f)" : "terms-format", v,
                            "not a candidate file format (expected abcd, abc or newpgen, "
                            "or D, A or N)",
                            err);
    o.terms_fmt = terms_format(f);
    return true;
}

bool take_option(const option_row& row, const option_value& v, run_options& o, given_answers& given,
                 std::string& err)
{
    switch (row.kind) {
    case value_kind::answer: return take_answer(row, v, given, err);
    case value_kind::primes: return take_primes(v, o, err);
    case value_kind::depth: return take_depth(v, o, err);
    case value_kind::form: return take_form(v, o, err);
    case value_kind::count: return take_count(row, v, o, err);
    case value_kind::file: return take_file(row, v, o, err);
    case value_kind::picture:
        o.plot = true;
        o.plot_file = v.raw;
        return true;
    case value_kind::part: return take_part(v, o, err);
    case value_kind::seconds: return take_seconds(v, o, err);
    case value_kind::minutes: return take_minutes(v, o, err);
    case value_kind::format: return take_format(v, o, err);
    case value_kind::flag_on: o.*row.flag = true; return true;
    case value_kind::flag_off: o.*row.flag = false; return true;
    }
    return true;
}

// What getopt_long could not take: a missing value or an unknown option.
std::string usage_error(int c, char** argv)
{
    if (c == ':')
        return std::string("quarvel: option '") + argv[optind - 1] + "' needs a value" + hint;
    // An unknown letter may stand inside a group such as -hx, where the
    // word it came in is not yet behind optind.
    if (optopt > 0 && optopt < 256)
        return std::string("quarvel: unknown option '-") + char(optopt) + "'" + hint;
    return std::string("quarvel: unknown option '") + argv[optind - 1] + "'" + hint;
}

}  // namespace

bool parse_options(int argc, char** argv, run_options& o, std::string& err)
{
    static const option* const longs = long_options();
    static const std::string letters = short_options();
    given_answers given;
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    for (;;) {
        int c = getopt_long(argc, argv, letters.c_str(), longs, nullptr);
        if (c == -1)
            break;
        const option_row* row = row_of(c);
        if (!row) {
            err = usage_error(c, argv);
            return false;
        }
        // The exponent form is taken by every numeric option.
        option_value v{optarg ? optarg : "", optarg ? plain_digits(optarg) : std::string(),
                       c < long_base};
        if (!take_option(*row, v, o, given, err))
            return false;
    }
    if (o.primes && o.pmax) {
        err =
            std::string("quarvel: --primes and --pmax both set the depth; give one of them") + hint;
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
        if (!given.have[i])
            continue;
        const question q = answer_questions[i];
        uint64_t v = 0;
        std::string why;
        if (q == q_kmin || q == q_kmax) {
            why = check_k_option(q, given.tok[i], o.given, v);
        } else {
            uint32_t small = 0;
            why = check_answer(q, given.tok[i], o.given, small);
            v = small;
        }
        if (!why.empty()) {
            if (given.tok[i] != given.raw[i] && why[0] == '"')
                why = "\"" + shown_value(given.raw[i]) + why.substr(why.find('"', 1));
            err = std::string("quarvel: ") + answer_names[i] + ": " + why + hint;
            return false;
        }
        o.given.v[answer_questions[i]] = v;
        o.given.have[answer_questions[i]] = true;
    }
    return true;
}

}  // namespace quarvel
