// ABC: one header, then a line per survivor. A file of one exponent names it
// in the header and holds one k a line (the fixed-n sieves' dialect); a file
// of several puts $b for it and holds "k n" lines.
#include "terms_write.h"

namespace quarvel {

void abc_start(terms_sink& s, uint32_t n)
{
    s.text += "ABC ";
    s.text += form_expr(s.form, s.one_n ? std::to_string(n) : std::string("$b"));
    s.text += " // Sieved to ";
    s.text += s.depth;
    s.text += '\n';
}

char* abc_line(const terms_sink& s, uint32_t n, uint64_t k, char* at)
{
    at = put_digits(at, k);
    if (!s.one_n) {
        *at++ = ' ';
        at = put_digits(at, n);
    }
    *at++ = '\n';
    return at;
}

}  // namespace quarvel
