// The table of the forms, the only place that knows their signs (the
// per-candidate reference keeps its own, and a test checks that they agree).
#include "form.h"

namespace quarvel {

const form_row form_table[form_count] = {
    {form_plus,
     "+1",
     "",
     "k\u00b72\u207f+1",
     {1, {{true, false}, {false, false}}},  // k = -2^-n
     "$a*2^E+1",
     " ",
     "P:1:2:1"},
    {form_minus,
     "-1",
     "form = k*2^n-1 \n",
     "k\u00b72\u207f\u22121",
     {1, {{false, false}, {false, false}}},  // k = +2^-n
     "$a*2^E-1",
     " ",
     "M:1:2:2"},
    {form_twin,
     "twin",
     "form = k*2^n-1 and k*2^n+1 \n",
     "twin pairs k\u00b72\u207f\u00b11",
     {2, {{false, false}, {true, false}}},  // both
     // Two blanks before "[", as the field's twin sieve writes them.
     "$a*2^E+1 & $a*2^E-1",
     "  ",
     "T:0:2:3"},
    {form_sg,
     "sg",
     "form = k*2^n-1 and k*2^(n+1)-1 \n",
     "Sophie Germain pairs k\u00b72\u207f\u22121, k\u00b72\u207f\u207a\u00b9\u22121",
     {2, {{false, false}, {false, true}}},  // +2^-n, +2^-(n+1)
     "$a*2^E-1 & 2*($a*2^E-1)+1",
     " ",
     "S:0:2:10"},
};

const form_row& form_row_of(sieve_form f)
{
    return form_table[f < form_count ? f : form_plus];
}

bool form_by_option(const std::string& name, sieve_form& f)
{
    for (const form_row& row : form_table)
        if (name == row.option) {
            f = row.form;
            return true;
        }
    return false;
}

std::string form_options_text()
{
    std::string s;
    for (unsigned i = 0; i < form_count; ++i) {
        if (i)
            s += i + 1 == form_count ? " or " : ", ";
        s += form_table[i].option;
    }
    return s;
}

}  // namespace quarvel
