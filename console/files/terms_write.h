// The text of a candidate file as it is made: one writer per format
// (terms_abcd.cpp, terms_abc.cpp, terms_newpgen.cpp) appends the header and
// the lines of the survivors, given in increasing n and, within one n, in
// increasing k.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "quarvel/params.h"
#include "terms_form.h"

namespace quarvel {

struct terms_sink {
    std::string text;  // made but not yet written
    terms_format format = terms_abcd;
    sieve_form form = form_plus;
    std::string depth;        // the largest sieving prime, as the header prints it
    bool one_n = false;       // the file holds one exponent: the fixed-n dialects
    bool headed = false;      // ABCD: the file's first header, with the depth, is out
    bool first_of_n = false;  // ABCD: the next k opens a block
    uint64_t last_k = 0;
};

// The lines the file opens with (none for ABCD), for its one exponent n
// where one_n.
void terms_file_start(terms_sink& s, uint32_t n);

// The next k given is the first of a new exponent.
void terms_new_exponent(terms_sink& s);

// Room enough for any one line (the longest, an ABCD header with the
// depth, takes under 128 bytes), and for the lines of one word of bits.
constexpr size_t line_room = 256;
constexpr size_t word_room = line_room + 64 * 48;
// What follows k on an ABC or NewPGen line (a blank and n, a line feed)
// fits in this many bytes, copied whole.
constexpr size_t tail_room = 16;

// Survivor k of exponent n.
void terms_put(terms_sink& s, uint32_t n, uint64_t k);

// The lines of the survivors k0 + 2i of exponent n, for each bit i set in
// word, written at at (word_room bytes free), s's state moved on as by
// terms_put for each in turn: the end. The lines of a file that may hold
// billions of them are made so, a word at a time, straight into a buffer.
char* terms_word(terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at);

// The per-format halves of the above.
char* abcd_word(terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at);
void abc_start(terms_sink& s, uint32_t n);
char* abc_word(const terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at);
void newpgen_start(terms_sink& s);
char* newpgen_word(uint32_t n, uint64_t k0, uint64_t word, char* at);

// Appends v in decimal.
void put_number(std::string& text, uint64_t v);

// Writes v in decimal at at (room for 20 digits; the bytes past the
// number's may change): the end.
inline char* put_digits(char* at, uint64_t v)
{
    // The differences of an ABCD file are mostly below 10^4, the k of the
    // other files below 10^8, and the count of digits changes from line to
    // line: their digits are made in a register without a branch on it
    // (four or eight written, the number's kept).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static const char pairs[] = "00010203040506070809101112131415161718192021222324"
                                "25262728293031323334353637383940414243444546474849"
                                "50515253545556575859606162636465666768697071727374"
                                "75767778798081828384858687888990919293949596979899";
    auto four_digits = [](uint64_t below) {
        uint16_t high, low;
        std::memcpy(&high, pairs + 2 * (below / 100), 2);
        std::memcpy(&low, pairs + 2 * (below % 100), 2);
        return uint32_t(high) | uint32_t(low) << 16;
    };
    if (v < 10000) {
        const unsigned len = 1 + unsigned(v >= 10) + unsigned(v >= 100) + unsigned(v >= 1000);
        const uint32_t four = four_digits(v) >> (8 * (4 - len));
        std::memcpy(at, &four, 4);
        return at + len;
    }
    if (v < 100000000) {
        const unsigned len =
            5 + unsigned(v >= 100000) + unsigned(v >= 1000000) + unsigned(v >= 10000000);
        const uint64_t eight =
            (uint64_t(four_digits(v / 10000)) | uint64_t(four_digits(v % 10000)) << 32) >>
            (8 * (8 - len));
        std::memcpy(at, &eight, 8);
        return at + len;
    }
    // The primes of a factor file run to 10 digits and more: the high part
    // as above, then eight digits in full.
    if (v < 10000000000000000) {
        const uint64_t low = v % 100000000;
        at = put_digits(at, v / 100000000);
        const uint64_t eight =
            uint64_t(four_digits(low / 10000)) | uint64_t(four_digits(low % 10000)) << 32;
        std::memcpy(at, &eight, 8);
        return at + 8;
    }
#endif
    return std::to_chars(at, at + 20, v).ptr;
}

}  // namespace quarvel
