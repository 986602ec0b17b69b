// Reading back the lines that report.cpp writes: a text report line or a
// CSV row, taken apart into its numbers, for resuming and merging.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarvel {

struct read_row {
    uint32_t n = 0;
    bool counts = false;  // CSV rows carry the survivors and candidates
    uint64_t survivors = 0;
    uint64_t candidates = 0;
    std::string score;  // as printed, "%f"
    uint32_t best_n = 0;
    std::string best_score;
    uint32_t worst_n = 0;
    std::string worst_score;
    std::string expected;  // CSV of --expect: the last column, as printed
    bool exact = true;     // the survivors are the line's own (a text line's
                           // score may fit several counts)
};

// The line s[0..len) without its line end. False when it is not a line of
// that form, exactly as the report writes it (no stray blanks, no leading
// zeros, exponents signed in text and unsigned in CSV).
bool parse_text_line(const char* s, size_t len, read_row& w);
// With expect, a CSV row ends with the expected column.
bool parse_csv_row(const char* s, size_t len, read_row& w, bool expect = false);

}  // namespace quarvel
