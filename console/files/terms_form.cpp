// The candidate files' names for a form's numbers, from the form table.
#include "terms_form.h"

namespace quarvel {

std::string form_expr(sieve_form f, const std::string& exp)
{
    std::string out;
    for (const char* c = form_row_of(f).file_numbers; *c; ++c) {
        if (*c == 'E')
            out += exp;
        else
            out += *c;
    }
    return out;
}

const char* abcd_gap(sieve_form f)
{
    return form_row_of(f).abcd_gap;
}

const char* newpgen_mode(sieve_form f)
{
    return form_row_of(f).newpgen;
}

bool newpgen_form(const std::string& mode, sieve_form& f)
{
    for (const form_row& row : form_table)
        if (mode == row.newpgen) {
            f = row.form;
            return true;
        }
    // The Sophie Germain sieve writes 10 but reads its own older 1034.
    if (mode == "S:0:2:1034") {
        f = form_sg;
        return true;
    }
    return false;
}

bool expr_form(const std::string& text, const std::string& exp, sieve_form& f)
{
    for (const form_row& row : form_table)
        if (text == form_expr(row.form, exp)) {
            f = row.form;
            return true;
        }
    return false;
}

}  // namespace quarvel
