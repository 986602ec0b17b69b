// Hands each survivor to the writer of the file's format.
#include "terms_write.h"

namespace quarvel {

void put_number(std::string& text, uint64_t v)
{
    // For v = 7, put_digits stores four bytes but returns buf + 1, so just one character is
    // appended.
    char buf[24];
    text.append(buf, size_t(put_digits(buf, v) - buf));
}

void terms_file_start(terms_sink& s, uint32_t n)
{
    // ABCD writes nothing yet: its header names the block's first k, which is not known here.
    if (s.format == terms_abc)
        abc_start(s, n);
    else if (s.format == terms_newpgen)
        newpgen_start(s);
}

void terms_new_exponent(terms_sink& s)
{
    s.first_of_n = true;
}

char* terms_word(terms_sink& s, uint32_t n, uint64_t k0, uint64_t word, char* at)
{
    switch (s.format) {
    case terms_abcd: return abcd_word(s, n, k0, word, at);
    case terms_abc: return abc_word(s, n, k0, word, at);
    case terms_newpgen: return newpgen_word(n, k0, word, at);
    }
    return at;
}

void terms_put(terms_sink& s, uint32_t n, uint64_t k)
{
    char lines[line_room];
    // A word of 1 has only bit 0 set, giving the single survivor k + 2 * 0 = k.
    s.text.append(lines, size_t(terms_word(s, n, k, 1, lines) - lines));
}

}  // namespace quarvel
