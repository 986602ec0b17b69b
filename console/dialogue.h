// The questions of a run: each missing answer is prompted for and read in the
// fixed order nmin, nmax, kmin, kmax, nprimes.
#pragma once
#include <string>

#include "answers.h"

namespace quarvel {

struct dialogue_io {
    char_source src;
    bool tty = false;  // at a terminal a bad answer is asked again
    // Writes a prompt and makes it visible before the answer is read.
    void (*prompt)(void* ctx, const char* text) = nullptr;
    // Writes one line of complaint (at a terminal, before asking again).
    void (*complain)(void* ctx, const std::string& line) = nullptr;
    void* ctx = nullptr;
};

extern const char* const question_prompt[q_count];

// Asks every question that a has no answer for. Returns false with the
// message line in err when an answer is bad (not at a terminal), the input
// ends first (the message names the question and what it accepts) or
// reading it fails (the message names the error).
bool ask_missing(dialogue_io& io, answers& a, std::string& err);

}  // namespace quarvel
