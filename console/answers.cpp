// An answer is a decimal integer with an optional sign directly before the
// digits, from -2147483648 to 4294967295; values from 2^31 up stand for
// themselves as unsigned 32-bit numbers (and echo as negative). Anything else
// is refused here rather than read as a partial number, so a typo never runs
// a scan the user did not ask for. The k bounds of the options reach further,
// to 2^62, unsigned from 2^32 on.
#include "answers.h"

#include <algorithm>

#include "quarvel/depth.h"

namespace quarvel {

// The number of primes is given as --primes, so its messages name both.
const char* const question_name[q_count] = {"nmin", "nmax", "kmin", "kmax", "nprimes (--primes)"};

static bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool next_token(char_source& src, std::string& tok, bool& line_done)
{
    tok.clear();
    int c = src.get(src.ctx);
    while (c >= 0 && is_blank(c))
        c = src.get(src.ctx);
    while (c >= 0 && !is_blank(c)) {
        tok.push_back(char(c));
        if (tok.size() > token_max) {
            line_done = false;  // the rest of the token is still unread
            return true;
        }
        c = src.get(src.ctx);
    }
    if (c < 0 && (tok.empty() || source_failed(src)))
        return false;
    line_done = c < 0 || c == '\n';
    return true;
}

bool source_failed(const char_source& src)
{
    return src.error && src.error(src.ctx) != 0;
}

void drop_line(char_source& src)
{
    int c = src.get(src.ctx);
    while (c >= 0 && c != '\n')
        c = src.get(src.ctx);
}

// The token as it may stand in a message: quoted, control bytes escaped, a
// long one cut short after keep bytes.
static std::string shown(const std::string& tok, size_t keep = 24)
{
    static const char hex[] = "0123456789abcdef";
    std::string s = "\"";
    size_t n = tok.size() > keep ? keep : tok.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)tok[i];
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += char(c);
        }
    }
    if (n < tok.size())
        s += "...";
    return s + "\"";
}

// A k bound as the echo line prints it, signed below 2^32; bounds compare as
// unsigned numbers, so a negative one also shows what it stands for.
static std::string bound_text(uint64_t v)
{
    if (v > 0xffffffffu)
        return std::to_string(v);
    std::string s = std::to_string(int32_t(uint32_t(v)));
    if (v >= 0x80000000u)
        s += ", which stands for " + std::to_string(v);
    return s;
}

// The k bounds against each other, once both are made odd: empty when they
// agree (or the other is not known yet).
static std::string k_order(question q, const std::string& tok, const answers& known, uint64_t val)
{
    if (q == q_kmax && known.have[q_kmin] && odd_kmax(val) < odd_kmin(known.v[q_kmin]))
        return shown(tok) + " is below kmin " + bound_text(odd_kmin(known.v[q_kmin])) +
               " (expected at least kmin once both are made odd)";
    if (q == q_kmin && known.have[q_kmax] && odd_kmax(known.v[q_kmax]) < odd_kmin(val))
        return shown(tok) + " is above kmax " + bound_text(odd_kmax(known.v[q_kmax])) +
               " (expected at most kmax once both are made odd)";
    return std::string();
}

static const char range_text[] = "(expected -2147483648 to 4294967295)";

std::string check_answer(question q, const std::string& tok, const answers& known, uint32_t& v)
{
    if (tok.size() > token_max)
        return shown(tok, 20) + " runs past " + std::to_string(token_max) + " characters " +
               range_text;
    size_t i = 0;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
        neg = tok[i++] == '-';
    if (i == tok.size())
        return shown(tok) + " is not a whole number " + range_text;
    uint64_t mag = 0;
    bool big = false;
    for (; i < tok.size(); ++i) {
        if (tok[i] < '0' || tok[i] > '9')
            return shown(tok) + " is not a whole number " + range_text;
        mag = mag * 10 + uint64_t(tok[i] - '0');
        if (mag > 4294967295u)
            big = true, mag = 4294967296u;  // stays above every bound
    }
    if (big || (neg && mag > 2147483648u))
        return shown(tok) + " is out of range " + range_text;
    uint32_t val = neg ? uint32_t(0) - uint32_t(mag) : uint32_t(mag);

    if (q == q_nprimes && (val < 1 || val > prm_size))
        return shown(tok) +
               " is out of range (expected 1 to 1000: the table holds the first 1000 odd primes; "
               "deeper with --primes or --pmax)";
    std::string order = k_order(q, tok, known, val);
    if (!order.empty())
        return order;
    v = val;
    return std::string();
}

static const char k_range_text[] =
    "(expected -2147483648 to 4611686018427387903, 2^62-1, once made odd, written out or as "
    "m e x such as 1e13; from 4294967296 on without a sign)";

// Digits, or digits e digits for m * 10^x, without a sign: the value,
// saturated just past k_limit + 1 so that even widening keeps it beyond.
static bool parse_wide_k(const std::string& tok, uint64_t& v)
{
    const uint64_t cap = k_limit + 2;
    auto push = [cap](uint64_t x, uint64_t d) { return x > (cap - d) / 10 ? cap : x * 10 + d; };
    size_t i = 0;
    uint64_t m = 0;
    if (i == tok.size() || tok[i] < '0' || tok[i] > '9')
        return false;
    for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i)
        m = push(m, uint64_t(tok[i] - '0'));
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
        ++i;
        if (i == tok.size() || tok[i] < '0' || tok[i] > '9')
            return false;
        uint64_t x = 0;
        for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i)
            x = std::min<uint64_t>(x * 10 + uint64_t(tok[i] - '0'), 100);
        for (uint64_t j = 0; j < x && m != 0 && m < cap; ++j)
            m = push(m, 0);
    }
    if (i != tok.size())
        return false;
    v = m;
    return true;
}

std::string check_k_option(question q, const std::string& tok, const answers& known, uint64_t& v)
{
    if (tok.size() > token_max)
        return shown(tok, 20) + " runs past " + std::to_string(token_max) + " characters " +
               k_range_text;
    // Signed digits within the dialogue's range keep the dialogue's meaning.
    const bool sign = !tok.empty() && (tok[0] == '+' || tok[0] == '-');
    const bool digits = tok.size() > size_t(sign) &&
                        tok.find_first_not_of("0123456789", size_t(sign)) == std::string::npos;
    uint64_t val = 0;
    if (digits && (sign || (parse_wide_k(tok, val) && val <= 0xffffffffu))) {
        uint32_t small = 0;
        std::string why = check_answer(q, tok, known, small);
        if (why.empty())
            v = small;
        else if (why.find(" is out of range ") != std::string::npos)
            why = shown(tok) + " is out of range " + k_range_text;
        return why;
    }
    if (!parse_wide_k(tok, val))
        return shown(tok) + " is not a whole number " + k_range_text;
    if ((q == q_kmin ? odd_kmin(val) : odd_kmax(val)) > k_limit)
        return shown(tok) + " is out of range " + k_range_text;
    std::string why = k_order(q, tok, known, val);
    if (!why.empty())
        return why;
    v = val;
    return std::string();
}

uint64_t odd_kmin(uint64_t kmin)
{
    if (kmin == 0)
        return 1;
    return kmin & 1u ? kmin : kmin - 1;
}

uint64_t odd_kmax(uint64_t kmax)
{
    return kmax & 1u ? kmax : kmax + 1;
}

}  // namespace quarvel
