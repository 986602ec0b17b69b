// ABCD: per exponent a header holding its first k, then the difference of
// each further k to the one before. Only the file's first header carries
// the depth.
#include "terms_write.h"

#include <algorithm>

namespace quarvel {

namespace {

// The block's header, for its first survivor k.
char* put_head(terms_sink& s, uint32_t n, uint64_t k, char* at)
{
    std::string head = "ABCD ";
    head += form_expr(s.form, std::to_string(n));
    head += abcd_gap(s.form);
    head += '[';
    put_number(head, k);
    head += ']';
    if (!s.headed) {
        head += " // Sieved to ";
        head += s.depth;
        s.headed = true;
    }
    s.first_of_n = false;
    at = std::copy(head.begin(), head.begin() + long(std::min(head.size(), line_room - 1)), at);
    *at++ = '\n';
    s.last_k = k;
    return at;
}

}  // namespace

char* abcd_word(terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at)
{
    if (word && s.first_of_n) {
        at = put_head(s, n, k0 + 2 * uint64_t(__builtin_ctzll(word)), at);
        word &= word - 1;
    }
    uint64_t last = s.last_k;
    for (; word; word &= word - 1) {
        const uint64_t k = k0 + 2 * uint64_t(__builtin_ctzll(word));
        at = put_digits(at, k - last);
        *at++ = '\n';
        last = k;
    }
    s.last_k = last;
    return at;
}

}  // namespace quarvel
