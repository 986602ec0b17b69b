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
    put_number(s.text, k);
    s.text += ' ';
    put_number(s.text, n);
    s.text += '\n';
}

}  // namespace quarvel
