// Standard input for the dialogue, read with read(2) through a small buffer,
// so that a failed read is told apart from the end of the input.
#pragma once
#include <cstddef>

#include "answers.h"

namespace quarvel {

struct in_reader {
    int fd = 0;
    char buf[4096];
    size_t pos = 0, len = 0;
    bool ended = false;  // no more bytes will be read
    int err = 0;         // errno of the read that failed, 0 at a plain end
};

// The char_source that reads r.
char_source in_source(in_reader& r);

}  // namespace quarvel
