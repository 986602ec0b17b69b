// NewPGen: a header of the depth and the form's mode, then "k n" a survivor.
#include "terms_write.h"

namespace quarvel {

void newpgen_start(terms_sink& s)
{
    s.text += s.depth;
    s.text += ':';
    s.text += newpgen_mode(s.form);
    s.text += '\n';
}

char* newpgen_line(uint32_t n, uint64_t k, char* at)
{
    at = put_digits(at, k);
    *at++ = ' ';
    at = put_digits(at, n);
    *at++ = '\n';
    return at;
}

}  // namespace quarvel
