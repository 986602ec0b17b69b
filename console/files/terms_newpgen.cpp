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

void newpgen_put(terms_sink& s, uint32_t n, uint64_t k)
{
    char line[48];
    char* end = put_digits(line, k);
    *end++ = ' ';
    end = put_digits(end, n);
    *end++ = '\n';
    s.text.append(line, size_t(end - line));
}

}  // namespace quarvel
