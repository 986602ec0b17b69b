// Hands each survivor to the writer of the file's format.
#include "terms_write.h"

#include <charconv>

namespace quarvel {

char* put_digits(char* at, uint64_t v)
{
    return std::to_chars(at, at + 20, v).ptr;
}

void put_number(std::string& text, uint64_t v)
{
    char buf[24];
    text.append(buf, size_t(put_digits(buf, v) - buf));
}

void terms_file_start(terms_sink& s, uint32_t n)
{
    if (s.format == terms_abc)
        abc_start(s, n);
    else if (s.format == terms_newpgen)
        newpgen_start(s);
}

void terms_new_exponent(terms_sink& s)
{
    s.first_of_n = true;
}

void terms_put(terms_sink& s, uint32_t n, uint64_t k)
{
    switch (s.format) {
    case terms_abcd: abcd_put(s, n, k); break;
    case terms_abc: abc_put(s, n, k); break;
    case terms_newpgen: newpgen_put(s, n, k); break;
    }
}

}  // namespace quarvel
