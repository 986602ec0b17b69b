// The text of a candidate file as it is made: one writer per format
// (terms_abcd.cpp, terms_abc.cpp, terms_newpgen.cpp) appends the header and
// the lines of the survivors, given in increasing n and, within one n, in
// increasing k.
#pragma once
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

// Survivor k of exponent n.
void terms_put(terms_sink& s, uint32_t n, uint64_t k);

// The per-format halves of the above.
void abcd_put(terms_sink& s, uint32_t n, uint64_t k);
void abc_start(terms_sink& s, uint32_t n);
void abc_put(terms_sink& s, uint32_t n, uint64_t k);
void newpgen_start(terms_sink& s);
void newpgen_put(terms_sink& s, uint32_t n, uint64_t k);

// Appends v in decimal.
void put_number(std::string& text, uint64_t v);

// Writes v in decimal at at (room for 20 digits): the end. The lines of the
// survivors are made so, each added to the text at once, since a file may
// hold billions of them.
char* put_digits(char* at, uint64_t v);

}  // namespace quarvel
