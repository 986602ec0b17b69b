// ABC: one header, then a line per survivor. A file of one exponent names it
// in the header and holds one k a line (the fixed-n sieves' dialect); a file
// of several puts $b for it and holds "k n" lines.
#include "terms_write.h"

#include <cstring>

namespace quarvel {

void abc_start(terms_sink& s, uint32_t n)
{
    s.text += "ABC ";
    s.text += form_expr(s.form, s.one_n ? std::to_string(n) : std::string("$b"));
    s.text += " // Sieved to ";
    s.text += s.depth;
    s.text += '\n';
}

char* abc_word(const terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at)
{
    // What follows k is the same on every line.
    char tail[32];
    char* tail_end = tail;
    if (!s.one_n) {
        *tail_end++ = ' ';
        tail_end = put_digits(tail_end, n);
    }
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
