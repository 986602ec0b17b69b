// NewPGen: a header of the depth and the form's mode, then "k n" a survivor.
#include "terms_write.h"

#include <cstring>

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
    const size_t tail_len = size_t(tail_end - tail);
    for (; word; word &= word - 1) {
        at = put_digits(at, k0 + 2 * uint64_t(__builtin_ctzll(word)));
        // A fixed length copied, the tail's kept: a call for a few bytes
        // would cost more than the line.
        std::memcpy(at, tail, tail_room);
        at += tail_len;
    }
    return at;
}

}  // namespace quarvel
