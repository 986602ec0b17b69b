// The text of a candidate file as it is made: one writer per format
// (terms_abcd.cpp, terms_abc.cpp, terms_newpgen.cpp) appends the header and
// the lines of the survivors, given in increasing n and, within one n, in
// increasing k.
#pragma once
#include <cstddef>
#include <cstdint>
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

// Room enough for any one line: the longest, an ABCD header with the
// depth, takes under 128 bytes.
constexpr size_t line_room = 256;

// Survivor k of exponent n.
void terms_put(terms_sink& s, uint32_t n, uint64_t k);

// The same line written at at (line_room bytes free), s's state moved on as
// by terms_put: the end. The lines of a file that may hold billions of
// them are made so, straight into a buffer.
char* terms_line(terms_sink& s, uint32_t n, uint64_t k, char* at);

// The per-format halves of the above.
char* abcd_line(terms_sink& s, uint32_t n, uint64_t k, char* at);
void abc_start(terms_sink& s, uint32_t n);
char* abc_line(const terms_sink& s, uint32_t n, uint64_t k, char* at);
void newpgen_start(terms_sink& s);
char* newpgen_line(uint32_t n, uint64_t k, char* at);

// Appends v in decimal.
void put_number(std::string& text, uint64_t v);

// Writes v in decimal at at (room for 20 digits; the bytes past the
// number's may change): the end.
char* put_digits(char* at, uint64_t v);

}  // namespace quarvel
