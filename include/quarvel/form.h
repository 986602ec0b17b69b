// The forms a run may keep free of small factors, one row each. A new form
// is a new row (and its reference numbers in candidate.cpp): the engine
// takes its classes from here, the console its option name, its header line
// and its picture title, the memory plans its numbers per candidate.
#pragma once
#include <cstdint>
#include <string>

namespace quarvel {

// Which numbers a k must keep free of small factors: k*2^n+1, k*2^n-1, both
// (a twin pair), or k*2^n-1 and k*2^(n+1)-1 (a Sophie Germain pair).
enum sieve_form : uint8_t { form_plus, form_minus, form_twin, form_sg };

// One number of a form as the sieve sees it, from t = 2^-n mod p: the odd
// prime p divides it when k = t (mod p), or -t (neg), halved once more
// (half) for the second number of a Sophie Germain pair, at n+1.
struct form_class {
    bool neg;
    bool half;
};

// The classes a form eliminates per prime: one per number of the form.
struct form_desc {
    uint32_t count;
    form_class cls[2];
};

struct form_row {
    sieve_form form;
    const char* option;  // its name after --form
    const char* header;  // the report's header line naming it ("" for k*2^n+1)
    const char* title;   // how the picture's title names it (UTF-8)
    form_desc classes;   // its numbers per candidate and the class of each
    // Its candidate files: the numbers as ABC and ABCD headers write them,
    // E standing for the exponent ("$a*2^E+1"); what stands between them and
    // the "[" of an ABCD header; the NewPGen header after the depth.
    const char* file_numbers;
    const char* abcd_gap;
    const char* newpgen;
};

constexpr unsigned form_count = 4;
extern const form_row form_table[form_count];

// The row of f (of k*2^n+1 for a value that is no form).
const form_row& form_row_of(sieve_form f);

// How many numbers a candidate of the form has (1, or 2 for the pairs).
inline uint32_t form_numbers(sieve_form f)
{
    return form_row_of(f).classes.count;
}

// The form whose option name is name; false when there is none.
bool form_by_option(const std::string& name, sieve_form& f);

// The option names as a message lists them: "+1, -1, twin or sg".
std::string form_options_text();

}  // namespace quarvel
