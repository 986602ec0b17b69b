// The candidate files of the field, as each form names its numbers in them
// (the expressions of the ABCD and ABC headers, the NewPGen header's mode),
// read from the form table: writers and reader take them from here only, so
// that a form added to the table has its files too.
#pragma once
#include <cstdint>
#include <string>

#include "quarvel/params.h"

namespace quarvel {

enum terms_format : uint8_t { terms_abcd, terms_abc, terms_newpgen };

// The form's numbers as the ABC and ABCD headers write them, with exp for the
// exponent: "$a*2^" exp "+1", and for the pairs both numbers joined by " & ".
std::string form_expr(sieve_form f, const std::string& exp);

// What stands between the expression and "[" in an ABCD header: two blanks
// for twins (as the field's twin sieve writes), one for the others.
const char* abcd_gap(sieve_form f);

// The NewPGen header's fields after the depth, as in "P:P:1:2:1".
const char* newpgen_mode(sieve_form f);

// The form whose NewPGen mode fields are text (also the Sophie Germain
// sieve's own "S:0:2:1034"); false for none.
bool newpgen_form(const std::string& mode, sieve_form& f);

// The form whose ABC or ABCD expression, with exp for the exponent, is text.
bool expr_form(const std::string& text, const std::string& exp, sieve_form& f);

}  // namespace quarvel
