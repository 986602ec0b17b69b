// Hands each survivor to the writer of the file's format.
#include "terms_write.h"

#include <charconv>
#include <cstring>

namespace quarvel {

char* put_digits(char* at, uint64_t v)
{
    // The differences of an ABCD file are mostly below 10^4, and their
    // count of digits changes from line to line: their digits are made in
    // a register without a branch on it (four written, the number's kept).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (v < 10000) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324"
        "25262728293031323334353637383940414243444546474849"
        "50515253545556575859606162636465666768697071727374"
        "75767778798081828384858687888990919293949596979899";
        uint16_t high, low;
        std::memcpy(&high, pairs + 2 * (v / 100), 2);
        std::memcpy(&low, pairs + 2 * (v % 100), 2);
        const unsigned len = 1 + unsigned(v >= 10) + unsigned(v >= 100) + unsigned(v >= 1000);
        const uint32_t four = (uint32_t(high) | uint32_t(low) << 16) >> (8 * (4 - len));
        std::memcpy(at, &four, 4);
        return at + len;
    }
#endif
    return std::to_chars(at, at + 20, v).ptr;
}

void put_number(std::string& text, uint64_t v)
{
    char buf[24];
    text.append(buf, size_t(put_digits(buf, v) - buf));
}

void terms_file_start(terms_sink& s, uint32_t n)
{
    if (s.format == terms_abc)
        abc_start(s, n);
    else if (s.format == terms_newpgen)
        newpgen_start(s);
}

void terms_new_exponent(terms_sink& s)
{
    s.first_of_n = true;
}

char* terms_line(terms_sink& s, uint32_t n, uint64_t k, char* at)
{
    switch (s.format) {
    case terms_abcd: return abcd_line(s, n, k, at);
    case terms_abc: return abc_line(s, n, k, at);
    case terms_newpgen: return newpgen_line(n, k, at);
    }
    return at;
}

void terms_put(terms_sink& s, uint32_t n, uint64_t k)
{
    char line[line_room];
    s.text.append(line, size_t(terms_line(s, n, k, line) - line));
}

}  // namespace quarvel
