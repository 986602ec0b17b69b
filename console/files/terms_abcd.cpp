// ABCD: per exponent a header holding its first k, then the difference of
// each further k to the one before. Only the file's first header carries
// the depth.
#include "terms_write.h"

#include <algorithm>

namespace quarvel {

char* abcd_line(terms_sink& s, uint32_t n, uint64_t k, char* at)
{
    if (s.first_of_n) {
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
    } else {
        at = put_digits(at, k - s.last_k);
    }
    *at++ = '\n';
    s.last_k = k;
    return at;
}

}  // namespace quarvel
