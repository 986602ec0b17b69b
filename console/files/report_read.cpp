// A strict reader: a line is taken only in the very form the report writes,
// so a file that merely looks like a report is never taken for one, and
// every byte is checked against the end of the line before it is read.
#include "report_read.h"

#include <cstring>

namespace quarvel {

namespace {

struct cursor {
    const char* p;
    const char* end;
};

bool literal(cursor& c, const char* lit)
{
    size_t n = std::strlen(lit);
    if (size_t(c.end - c.p) < n || std::memcmp(c.p, lit, n) != 0)
        return false;
    c.p += n;
    return true;
}

bool digit(const cursor& c)
{
    return c.p < c.end && *c.p >= '0' && *c.p <= '9';
}

// Decimal digits up to max, without leading zeros.
bool unsigned_number(cursor& c, uint64_t max, uint64_t& v)
{
    if (!digit(c))
        return false;
    const char* start = c.p;
    v = 0;
    while (digit(c)) {
        v = v * 10 + uint64_t(*c.p++ - '0');
        if (v > max)
            return false;
    }
    return !(*start == '0' && c.p - start > 1);
}

bool u32(cursor& c, uint32_t& v)
{
    uint64_t x;
    if (!unsigned_number(c, 4294967295u, x))
        return false;
    v = uint32_t(x);
    return true;
}

bool u64(cursor& c, uint64_t& v)
{
    return unsigned_number(c, ~uint64_t(0) / 10, v);
}

// "%d" of a 32-bit value read back to its unsigned bits.
bool i32(cursor& c, uint32_t& v)
{
    bool neg = c.p < c.end && *c.p == '-';
    if (neg)
        ++c.p;
    uint64_t x;
    if (!unsigned_number(c, neg ? 2147483648u : 2147483647u, x) || (neg && x == 0))
        return false;
    v = neg ? uint32_t(0) - uint32_t(x) : uint32_t(x);
    return true;
}

// "%f": digits, a point, six digits.
bool fixed(cursor& c, std::string& s)
{
    const char* start = c.p;
    if (!digit(c))
        return false;
    while (digit(c))
        ++c.p;
    if (!literal(c, "."))
        return false;
    for (int i = 0; i < 6; ++i, ++c.p)
        if (!digit(c))
            return false;
    s.assign(start, size_t(c.p - start));
    return true;
}

}  // namespace

bool parse_text_line(const char* s, size_t len, read_row& w)
{
    cursor c{s, s + len};
    w.counts = false;
    return i32(c, w.n) && literal(c, " :score= ") && fixed(c, w.score) && literal(c, " (+ : ") &&
           i32(c, w.best_n) && literal(c, " -> ") && fixed(c, w.best_score) &&
           literal(c, " , - : ") && i32(c, w.worst_n) && literal(c, " -> ") &&
           fixed(c, w.worst_score) && literal(c, ")") && c.p == c.end;
}

// The "%.6g" of a value: checked against the value's own text by the caller.
bool general(cursor& c, std::string& s)
{
    const char* start = c.p;
    while (c.p < c.end && (digit(c) || *c.p == '.' || *c.p == 'e' || *c.p == '+' || *c.p == '-'))
        ++c.p;
    s.assign(start, size_t(c.p - start));
    return c.p > start;
}

bool parse_csv_row(const char* s, size_t len, read_row& w, bool expect)
{
    cursor c{s, s + len};
    w.counts = true;
    if (expect) {
        // The last column, then the row before it.
        const char* comma = s + len;
        while (comma > s && comma[-1] != ',')
            --comma;
        if (comma == s)
            return false;
        --comma;
        cursor e{comma + 1, s + len};
        if (!general(e, w.expected) || e.p != e.end)
            return false;
        c.end = comma;
    }
    return u32(c, w.n) && literal(c, ",") && u64(c, w.survivors) && literal(c, ",") &&
           u64(c, w.candidates) && literal(c, ",") && fixed(c, w.score) && literal(c, ",") &&
           u32(c, w.best_n) && literal(c, ",") && fixed(c, w.best_score) && literal(c, ",") &&
           u32(c, w.worst_n) && literal(c, ",") && fixed(c, w.worst_score) && c.p == c.end;
}

}  // namespace quarvel
