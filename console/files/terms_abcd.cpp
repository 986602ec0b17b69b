// ABCD: per exponent a header holding its first k, then the difference of
// each further k to the one before. Only the file's first header carries
// the depth.
#include "terms_write.h"

namespace quarvel {

void abcd_put(terms_sink& s, uint32_t n, uint64_t k)
{
    if (s.first_of_n) {
        s.text += "ABCD ";
        s.text += form_expr(s.form, std::to_string(n));
        s.text += abcd_gap(s.form);
        s.text += '[';
        put_number(s.text, k);
        s.text += ']';
        if (!s.headed) {
            s.text += " // Sieved to ";
            s.text += s.depth;
            s.headed = true;
        }
        s.first_of_n = false;
        s.text += '\n';
    } else {
        char line[24];
        char* end = put_digits(line, k - s.last_k);
        *end++ = '\n';
        s.text.append(line, size_t(end - line));
    }
    s.last_k = k;
}

}  // namespace quarvel
