// One answer of the dialogue: a whitespace-separated token read from a stream
// of characters, and the checks that decide whether it is a sound value for
// its question.
#pragma once
#include <cstdint>
#include <string>

enum question { q_nmin, q_nmax, q_kmin, q_kmax, q_nprimes, q_count };

extern const char* const question_name[q_count];

// The answers known so far; an unknown one has have[q] false.
struct answers {
    uint32_t v[q_count] = {};
    bool have[q_count] = {};
};

// A source of characters: get returns the next byte as unsigned char, or -1
// at the end of the input.
struct char_source {
    int (*get)(void* ctx);
    void* ctx;
};

// Tokens are kept up to this many bytes; a longer one is bad in any case.
constexpr size_t token_keep = 64;

// The next token; false at the end of input. line_done tells whether the
// token was ended by a line end (or the end of input), so that the rest of
// the line need not be dropped.
bool next_token(char_source& src, std::string& tok, bool& line_done);

// Skips what is left of the current line.
void drop_line(char_source& src);

// Checks tok as the answer to q, given the answers already known. Returns an
// empty text and sets v when sound, otherwise the reason, such as
// "\"12abc\" is not a whole number (expected -2147483648 to 4294967295)".
std::string check_answer(question q, const std::string& tok, const answers& known,
                         uint32_t& v);

// The k bounds made odd by widening outwards; a kmin of 0 becomes 1.
uint32_t odd_kmin(uint32_t kmin);
uint32_t odd_kmax(uint32_t kmax);
