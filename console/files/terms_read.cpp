// The reader of candidate files (see terms_read.h). One parser serves both
// readings; it checks what the file itself must satisfy (a header it knows,
// odd k in increasing order within each exponent), the caller what the run
// needs (the ranges).
#include "terms_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <unordered_map>

namespace quarvel {

namespace {

constexpr uint64_t k_limit = (uint64_t(1) << 62) - 1;  // the largest k a run takes

// The lines of a file, a large buffer at a time.
struct line_reader {
    int fd = -1;
    std::vector<char> buf = std::vector<char>(size_t(1) << 20);
    size_t at = 0, end = 0;
    bool eof = false;
    uint64_t line = 0;
    std::string carry;  // a line that crosses buffers
};

// The next line without its end (a carriage return before the line feed
// is dropped too); false at the end of the file. errno set on a read error.
bool next_line(line_reader& r, const char*& s, size_t& len, bool& failed)
{
    failed = false;
    r.carry.clear();
    for (;;) {
        if (r.at < r.end) {
            const char* p = r.buf.data() + r.at;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', r.end - r.at));
            if (nl) {
                size_t n = size_t(nl - p);
                r.at += n + 1;
                if (r.carry.empty()) {
                    s = p;
                    len = n;
                } else {
                    r.carry.append(p, n);
                    s = r.carry.data();
                    len = r.carry.size();
                }
                if (len && s[len - 1] == '\r')
                    --len;
                ++r.line;
                return true;
            }
            r.carry.append(p, r.end - r.at);
            r.at = r.end;
        }
        if (r.eof) {
            if (r.carry.empty())
                return false;
            s = r.carry.data();
            len = r.carry.size();
            if (len && s[len - 1] == '\r')
                --len;
            ++r.line;
            return true;
        }
        ssize_t n = read(r.fd, r.buf.data(), r.buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            return false;
        }
        r.at = 0;
        r.end = size_t(n);
        r.eof = n == 0;
    }
}

// Digits at s[i..] into v (at most lim); advances i. False for no digit or
// a value past lim.
bool take_number(const char* s, size_t len, size_t& i, uint64_t lim, uint64_t& v)
{
    size_t start = i;
    v = 0;
    for (; i < len && s[i] >= '0' && s[i] <= '9'; ++i) {
        uint32_t d = uint32_t(s[i] - '0');
        if (v > (lim - d) / 10)
            return false;
        v = v * 10 + d;
    }
    return i > start;
}

// The next lines of r's buffer while each is a whole line of digits (a
// difference of ABCD) with a value from 1 to lim, each passed to on_diff;
// stops before any other line, one that runs past the buffer or a value
// that could pass lim (next_line and take_number see those), or where
// on_diff returns false (false then). Files of small differences spend most
// of their reading in the lines themselves, which this takes without
// looking for each one's end first.
template <class F>
bool take_differences(line_reader& r, uint64_t lim, F&& on_diff)
{
    const char* at = r.buf.data() + r.at;
    const char* end = r.buf.data() + r.end;
    for (;;) {
        uint64_t v = 0;
        const char* q = at;
        for (; q < end && static_cast<unsigned char>(*q - '0') < 10 && v <= (lim - 9) / 10; ++q)
            v = v * 10 + uint64_t(*q - '0');
        if (q == at || v == 0 || q == end)
            break;
        if (*q == '\r' && q + 1 < end)
            ++q;
        if (*q != '\n')
            break;
        at = q + 1;
        r.at = size_t(at - r.buf.data());
        ++r.line;
        if (!on_diff(v))
            return false;
    }
    return true;
}

bool skip_blanks(const char* s, size_t len, size_t& i)
{
    size_t start = i;
    while (i < len && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return i > start;
}

bool starts(const std::string& t, const char* with)
{
    return t.compare(0, std::strlen(with), with) == 0;
}

// "[expr] // Sieved to P" parts of an ABC or ABCD header.
struct header {
    terms_format format = terms_abcd;
    sieve_form form = form_plus;
    bool fixed_n = false;  // ABC and ABCD: the exponent in the header
    uint32_t n = 0;
    uint64_t k0 = 0;  // ABCD: the block's first k
    bool has_depth = false;
    uint64_t depth = 0;
};

using report_fn = std::function<bool(const std::string& what)>;

// The exponent and form of an expression "$a*2^N+1 ..." (or with $b).
bool parse_expr(std::string expr, header& h, bool allow_b, const report_fn& bad)
{
    while (!expr.empty() && expr.back() == ' ')
        expr.pop_back();
    const std::string lead = "$a*2^";
    if (!starts(expr, lead.c_str()))
        return bad("an unknown form \"" + expr + "\" (expected one such as $a*2^N+1)");
    size_t i = lead.size();
    std::string exp;
    if (allow_b && expr.compare(i, 2, "$b") == 0) {
        exp = "$b";
        h.fixed_n = false;
    } else {
        uint64_t n = 0;
        if (!take_number(expr.data(), expr.size(), i, 4294967295u, n))
            return bad("an unknown form \"" + expr +
                       "\" (expected $a*2^N with N an exponent "
                       "up to 4294967295)");
        exp = expr.substr(lead.size(), i - lead.size());
        h.fixed_n = true;
        h.n = uint32_t(n);
        if (expr.compare(i, 2, "$b") == 0)
            return bad("single numbers with their sign on each line (\"" + expr +
                       "\"), not pairs (expected a file of pairs, such as the twin sieve's "
                       "ABCD or NewPGen file)");
    }
    if (!expr_form(expr, exp, h.form))
        return bad("an unknown form \"" + expr +
                   "\" (expected k*2^n+1, k*2^n-1, twin or "
                   "Sophie Germain pairs as the field's sieves write them)");
    return true;
}

// " // Sieved to P" at the end of a header, if there.
bool parse_depth(const std::string& rest, header& h, const report_fn& bad)
{
    std::string t = rest;
    size_t i = 0;
    while (i < t.size() && t[i] == ' ')
        ++i;
    if (i == t.size())
        return true;
    const char* tag = "// Sieved to";
    if (t.compare(i, std::strlen(tag), tag) != 0)
        return bad("\"" + rest + "\" after the form (expected // Sieved to P)");
    i += std::strlen(tag);
    if (i < t.size() && t[i] == ':')
        ++i;
    skip_blanks(t.data(), t.size(), i);
    uint64_t p = 0;
    if (!take_number(t.data(), t.size(), i, uint64_t(1) << 62, p) || i != t.size())
        return bad("a depth that is not a number in \"" + rest +
                   "\" (expected // Sieved to P, P a whole number up to 2^62)");
    h.has_depth = true;
    h.depth = p;
    return true;
}

bool parse_abcd(const std::string& t, header& h, const report_fn& bad)
{
    h.format = terms_abcd;
    size_t open = t.find('[');
    size_t close = open == std::string::npos ? open : t.find(']', open);
    if (close == std::string::npos)
        return bad("an ABCD header without [first k] (expected ABCD $a*2^N+1 [k])");
    if (!parse_expr(t.substr(5, open - 5), h, false, bad))
        return false;
    size_t i = open + 1;
    if (!take_number(t.data(), close, i, k_limit, h.k0) || i != close)
        return bad("a first k that is not a number in \"" + t.substr(open, close - open + 1) +
                   "\" (expected an odd k up to 4611686018427387903)");
    return parse_depth(t.substr(close + 1), h, bad);
}

bool parse_abc(const std::string& t, header& h, const report_fn& bad)
{
    h.format = terms_abc;
    size_t slash = t.find("//");
    std::string expr = t.substr(4, slash == std::string::npos ? std::string::npos : slash - 4);
    if (!parse_expr(expr, h, true, bad))
        return false;
    return slash == std::string::npos ? true : parse_depth(t.substr(slash), h, bad);
}

bool parse_newpgen(const std::string& t, header& h, const report_fn& bad)
{
    h.format = terms_newpgen;
    size_t i = 0;
    if (!take_number(t.data(), t.size(), i, uint64_t(1) << 62, h.depth) || i >= t.size() ||
        t[i] != ':')
        return bad("an unknown header \"" + t +
                   "\" (expected ABCD, ABC or a NewPGen header such as 1000000007:P:1:2:1)");
    h.has_depth = true;
    if (!newpgen_form(t.substr(i + 1), h.form))
        return bad("an unknown NewPGen mode \"" + t.substr(i + 1) +
                   "\" (expected P:1:2:1, M:1:2:2, T:0:2:3, S:0:2:10 or S:0:2:1034)");
    return true;
}

// Reads the file, calling on_header once and on_k for every candidate.
bool parse_file(const std::string& path, const std::function<void(const header&)>& on_header,
                const std::function<bool(uint32_t n, uint64_t k, std::string& why)>& on_k,
                std::string& err)
{
    const std::string name = "quarvel: --input: " + path;
    line_reader r;
    r.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.fd < 0) {
        err = name + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{r.fd};
    auto bad = [&](const std::string& what) {
        err = name + ":" + std::to_string(r.line) + ": " + what;
        return false;
    };
    const char* s = nullptr;
    size_t len = 0;
    bool failed = false;
    header h;
    // Skips blank lines before the header.
    bool got = false;
    while ((got = next_line(r, s, len, failed)) && len == 0) {
    }
    if (failed)
        return bad(std::string("cannot be read: ") + std::strerror(errno));
    if (!got) {
        err = name + ": is empty (expected a candidate file with a header: ABCD, ABC or "
                     "NewPGen)";
        return false;
    }
    std::string t(s, len);
    if (starts(t, "ABCD ")) {
        if (!parse_abcd(t, h, bad))
            return false;
    } else if (starts(t, "ABC ")) {
        if (!parse_abc(t, h, bad))
            return false;
    } else if (!parse_newpgen(t, h, bad)) {
        return false;
    }
    if (!h.has_depth)
        return bad("a header without its depth (expected // Sieved to P at its end)");
    on_header(h);
    std::string why;
    // The last k of each exponent, for the order within it; a file's lines
    // mostly keep to one exponent for long, so its entry is kept at hand
    // (the map's entries stay where they are as it grows).
    std::unordered_map<uint32_t, uint64_t> last;
    uint32_t last_n = 0;
    uint64_t* last_k = nullptr;
    uint64_t prev = 0;  // ABCD: the block's last k
    uint32_t n = h.n;
    auto take = [&](uint32_t n, uint64_t k) {
        if (k == 0 || k % 2 == 0)
            return bad("k " + std::to_string(k) + " is " + (k ? "even" : "zero") +
                       " (expected odd k)");
        if (k > k_limit)
            return bad("k " + std::to_string(k) +
                       " lies above 4611686018427387903 (the largest k a run "
                       "takes)");
        if (!last_k || last_n != n) {
            last_k = &last.try_emplace(n, 0).first->second;  // 0: none yet, below every k
            last_n = n;
        }
        if (k <= *last_k)
            return bad("k " + std::to_string(k) + (k == *last_k ? " repeated" : " out of order") +
                       " for n = " + std::to_string(n) +
                       " (expected each exponent's k in "
                       "increasing order)");
        *last_k = k;
        if (!on_k(n, k, why))
            return bad(why);
        return true;
    };
    if (h.format == terms_abcd) {
        if (!take(n, h.k0))
            return false;
        prev = h.k0;
    }
    auto take_difference = [&](uint64_t a) {
        if (!take(n, prev + a))
            return false;
        prev += a;
        return true;
    };
    for (;;) {
        if (h.format == terms_abcd && !take_differences(r, k_limit, take_difference))
            return false;
        if (!next_line(r, s, len, failed))
            break;
        if (len == 0)
            continue;
        size_t i = 0;
        uint64_t a = 0, b = 0;
        if (h.format == terms_abcd) {
            if (len > 5 && std::memcmp(s, "ABCD ", 5) == 0) {
                header hb;
                if (!parse_abcd(std::string(s, len), hb, bad))
                    return false;
                if (hb.form != h.form)
                    return bad("a block of another form (expected the first block's)");
                n = hb.n;
                if (!take(n, hb.k0))
                    return false;
                prev = hb.k0;
                continue;
            }
            if (!take_number(s, len, i, k_limit, a) || i != len || a == 0)
                return bad("\"" + std::string(s, len) +
                           "\" (expected a difference to the "
                           "previous k, or an ABCD header)");
            if (!take(n, prev + a))
                return false;
            prev += a;
            continue;
        }
        if (!take_number(s, len, i, uint64_t(1) << 62, a))
            return bad("\"" + std::string(s, len) + "\" (expected " +
                       (h.format == terms_abc && h.fixed_n ? "k" : "k n") + ")");
        if (h.format == terms_abc && h.fixed_n) {
            if (i != len)
                return bad("\"" + std::string(s, len) + "\" (expected k alone)");
            if (!take(h.n, a))
                return false;
            continue;
        }
        if (!skip_blanks(s, len, i) || !take_number(s, len, i, 4294967295u, b) || i != len)
            return bad("\"" + std::string(s, len) + "\" (expected k n, n up to 4294967295)");
        if (!take(uint32_t(b), a))
            return false;
    }
    if (failed)
        return bad(std::string("cannot be read: ") + std::strerror(errno));
    return true;
}

}  // namespace

bool read_terms_info(const std::string& path, terms_info& info, std::string& err)
{
    info = terms_info();
    auto on_header = [&](const header& h) {
        info.format = h.format;
        info.form = h.form;
        info.depth = h.depth;
    };
    auto on_k = [&](uint32_t n, uint64_t k, std::string&) {
        if (info.count == 0) {
            info.nlo = info.nhi = n;
            info.klo = info.khi = k;
        }
        info.nlo = std::min(info.nlo, n);
        info.nhi = std::max(info.nhi, n);
        info.klo = std::min(info.klo, k);
        info.khi = std::max(info.khi, k);
        ++info.count;
        return true;
    };
    return parse_file(path, on_header, on_k, err);
}

bool read_terms_rows(const std::string& path, const sieve_params& check, const sieve_params& sp,
                     std::vector<uint64_t>& rows, uint64_t& stride, std::string& err)
{
    const uint64_t ncand = sp.kmax < sp.kmin ? 0 : (uint64_t(sp.kmax) - sp.kmin) / 2 + 1;
    const uint64_t nexp = sp.nmax < sp.nmin ? 0 : uint64_t(sp.nmax) - sp.nmin + 1;
    stride = (ncand + 63) / 64 + 1;
    rows.assign(stride * nexp, 0);
    auto on_k = [&](uint32_t n, uint64_t k, std::string& why) {
        if (n < check.nmin || n > check.nmax) {
            why = "n = " + std::to_string(n) + " lies outside the run's exponents (expected " +
                  std::to_string(check.nmin) + " to " + std::to_string(check.nmax) + ")";
            return false;
        }
        if (k < check.kmin || k > check.kmax) {
            why = "k " + std::to_string(k) + " lies outside the run's k (expected " +
                  std::to_string(check.kmin) + " to " + std::to_string(check.kmax) + ")";
            return false;
        }
        if (n >= sp.nmin && n <= sp.nmax && k >= sp.kmin && k <= sp.kmax) {
            uint64_t i = (k - sp.kmin) / 2;
            rows[(n - sp.nmin) * stride + i / 64] |= uint64_t(1) << (i % 64);
        }
        return true;
    };
    return parse_file(
        path, [](const header&) {}, on_k, err);
}

}  // namespace quarvel
