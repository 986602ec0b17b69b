// One answer of the dialogue: a whitespace-separated token read from a stream
// of characters, and the checks that decide whether it is a sound value for
// its question.
#pragma once
#include <cstdint>
#include <string>

namespace quarvel {

enum question { q_nmin, q_nmax, q_kmin, q_kmax, q_nprimes, q_count };

extern const char* const question_name[q_count];

// The answers known so far; an unknown one has have[q] false.
struct answers {
    uint64_t v[q_count] = {};  // below 2^32 but for k bounds given as options
    bool have[q_count] = {};
};

// A source of characters: get returns the next byte as unsigned char, or -1
// when no more come. error, when set, tells why: 0 at the end of the input,
// otherwise the errno of the read that failed.
struct char_source {
    int (*get)(void* ctx);
    void* ctx;
    int (*error)(void* ctx) = nullptr;
};

// The longest answer judged as a number; a longer one is refused as such.
constexpr size_t token_max = 4096;

// The next token; false when the input ends before one, or when reading
// fails (also in the middle of a token, which is then not known whole). A
// token that runs past token_max is read only up to one byte more than that,
// so that endless input ends in bounded time and memory. line_done tells whether the token was
// ended by a line end (or the end of input), so that the rest of the line need not be dropped.
bool next_token(char_source& src, std::string& tok, bool& line_done);

// True when src stopped on a read error rather than at the end of input.
bool source_failed(const char_source& src);

// Skips what is left of the current line.
void drop_line(char_source& src);

// Checks tok as the answer to q, given the answers already known. Returns an
// empty text and sets v when sound, otherwise the reason, such as
// "\"12abc\" is not a whole number (expected -2147483648 to 4294967295)".
// The whole token counts, however many leading zeros it has, up to
// token_max bytes.
std::string check_answer(question q, const std::string& tok, const answers& known, uint32_t& v);

// The largest k once made odd: 2^62 - 1.
constexpr uint64_t k_limit = (uint64_t(1) << 62) - 1;

// Checks tok as the value of --kmin or --kmax (q is q_kmin or q_kmax): what
// check_answer takes, with the same meaning and messages, or a whole number
// without a sign, written out or as m e x (1e13, 25E11), up to k_limit once
// made odd. Returns an empty text and sets v when sound, otherwise the
// reason, naming the range accepted.
std::string check_k_option(question q, const std::string& tok, const answers& known, uint64_t& v);

// The k bounds made odd by widening outwards; a kmin of 0 becomes 1.
uint64_t odd_kmin(uint64_t kmin);
uint64_t odd_kmax(uint64_t kmax);

}  // namespace quarvel
