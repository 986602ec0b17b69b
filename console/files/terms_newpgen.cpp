// NewPGen: a header of the depth and the form's mode, then "k n" a survivor.
#include "terms_write.h"

#include <algorithm>

namespace quarvel {

void newpgen_start(terms_sink& s)
{
    s.text += s.depth;
    s.text += ':';
    s.text += newpgen_mode(s.form);
    s.text += '\n';
}

char* newpgen_word(uint32_t n, uint64_t k0, uint64_t word, char* at)
{
    // What follows k is the same on every line.
    char tail[32] = {' '};
    char* tail_end = put_digits(tail + 1, n);
    *tail_end++ = '\n';
    for (; word; word &= word - 1) {
        at = put_digits(at, k0 + 2 * uint64_t(__builtin_ctzll(word)));
        at = std::copy(tail, tail_end, at);
    }
    return at;
}

}  // namespace quarvel
