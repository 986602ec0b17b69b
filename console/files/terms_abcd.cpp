// ABCD: per exponent a header holding its first k, then the difference of
// each further k to the one before. Only the file's first header carries
// the depth.
#include "terms_write.h"

#include <algorithm>
#include <cstring>

namespace quarvel {

namespace {

// The block's header, for its first survivor k.
char* put_head(terms_sink& s, uint32_t n, uint64_t k, char* at)
{
    std::string head = "ABCD ";
    head += form_expr(s.form, std::to_string(n));
    head += abcd_gap(s.form);
    head += '[';
    put_number(head, k);
    head += ']';
    if (!s.headed) {
        head += " // Sieved to ";
        head += s.depth;
        s.headed = true;
    }
    s.first_of_n = false;
    at = std::copy(head.begin(), head.begin() + long(std::min(head.size(), line_room - 1)), at);
    *at++ = '\n';
    s.last_k = k;
    return at;
}

// The lines of the differences below 1000, which are nearly all of them
// (the sieve leaves one k in a dozen or so alive): for each even
// difference its digits and line feed, at most four bytes, stored as one
// word, and the line's length. A line then costs a load and a store
// rather than the digits' arithmetic.
constexpr uint32_t small_gaps = 500;  // half the first difference not in the table

struct gap_lines {
    uint32_t text[small_gaps];
    uint8_t len[small_gaps];
};

constexpr gap_lines make_gap_lines()
{
    gap_lines g{};
    for (uint32_t half = 0; half < small_gaps; ++half) {
        const uint32_t gap = 2 * half;
        char digits[4] = {0, 0, 0, 0};
        uint32_t len = 0;
        if (gap >= 100)
            digits[len++] = char('0' + gap / 100);
        if (gap >= 10)
            digits[len++] = char('0' + gap / 10 % 10);
        digits[len++] = char('0' + gap % 10);
        digits[len++] = '\n';
        // Little-endian order: the first character in the lowest byte.
        g.text[half] = uint32_t(uint8_t(digits[0])) | uint32_t(uint8_t(digits[1])) << 8 |
                       uint32_t(uint8_t(digits[2])) << 16 | uint32_t(uint8_t(digits[3])) << 24;
        g.len[half] = uint8_t(len);
    }
    return g;
}

// The line of a difference.
inline char* abcd_line(char* at, uint64_t gap)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr gap_lines lines = make_gap_lines();
    if (gap / 2 < small_gaps) {
        std::memcpy(at, &lines.text[gap / 2], 4);
        return at + lines.len[gap / 2];
    }
#endif
    at = put_digits(at, gap);
    *at++ = '\n';
    return at;
}

}  // namespace

char* abcd_word(terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at)
{
    if (word && s.first_of_n) {
        at = put_head(s, n, k0 + 2 * uint64_t(__builtin_ctzll(word)), at);
        word &= word - 1;
    }
    uint64_t last = s.last_k;
    for (; word; word &= word - 1) {
        const uint64_t k = k0 + 2 * uint64_t(__builtin_ctzll(word));
        at = abcd_line(at, k - last);
        last = k;
    }
    s.last_k = last;
    return at;
}

}  // namespace quarvel
