// The command line: answers given as options, output form and thread count.
#pragma once
#include <cstdint>
#include <string>

#include "answers.h"

struct run_options {
    answers given;
    unsigned threads = 0;  // 0: all usable cores
    bool csv = false;
    uint32_t top = 0;
    bool progress = true;
    bool help = false;
    bool version = false;
};

// Returns false with a one-line message (naming the option, with a hint to
// --help) in err for a usage error.
bool parse_options(int argc, char** argv, run_options& o, std::string& err);

extern const char usage_text[];
extern const char version_text[];  // "quarvel " and the project's version
