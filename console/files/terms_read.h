// Reading a candidate file back (--input): ABCD with a block per exponent,
// ABC with one exponent in the header or "k n" lines, NewPGen "k n" lines,
// whoever wrote them. The file is read twice, a large buffer at a time: once
// for its form, depth and ranges, once into the run's rows; nothing of it
// is held beyond those rows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "quarvel/params.h"
#include "terms_form.h"

namespace quarvel {

struct terms_info {
    terms_format format = terms_abcd;
    sieve_form form = form_plus;
    uint64_t depth = 0;         // P0, as the header says
    uint64_t count = 0;         // candidates
    uint32_t nlo = 0, nhi = 0;  // the least and greatest n and k in the file
    uint64_t klo = 0, khi = 0;
};

// The first reading: false with the file, the line and what was expected in
// err for a file that cannot be read or does not parse (empty, no header).
bool read_terms_info(const std::string& path, terms_info& info, std::string& err);

// The second: the candidates of exponents nmin..nmax of sp set in rows (a
// row per exponent of stride words, a bit per odd k of sp's k range, one
// spare word at the end), once every n and k of the file is checked to lie
// in check's ranges.
bool read_terms_rows(const std::string& path, const sieve_params& check, const sieve_params& sp,
                     std::vector<uint64_t>& rows, uint64_t& stride, std::string& err);

}  // namespace quarvel
