// The text of a batch of survivors' rows made by several threads at once:
// the rows are cut into pieces of about equal length, each piece is given
// the state its first line needs (the k before it, whether its exponent or
// the file has begun) from the pieces before it, and the pieces' text is
// handed on in order as it is made. The bytes are those that handing every
// survivor to the sink in turn would make.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terms_write.h"
#include "text_pool.h"

namespace quarvel {

// A row of survivors as the scan hands it on: bit i set when kc + 2i
// survives; opens: the first row of its exponent.
struct terms_row {
    uint32_t n;
    uint64_t kc, ncand;
    const uint64_t* bits;
    bool opens;
};

struct batch_text_use {
    unsigned threads = 1;
    text_pool* pool = nullptr;                // threads already running, if any
    uint64_t piece_bits = uint64_t(1) << 20;  // of a piece at most (a multiple of 64)
    std::function<std::string()> buffer;      // an empty buffer for a piece's text
    std::function<void(std::string&&)> put;   // the next piece's text, in order
    // Called, if set, by a thread that has handed text on, outside the
    // lock: the file's writing that waits may be done there.
    std::function<void()> help;
};

// The text of rows, in increasing n and then k, that s would make, going on
// from the state s is in and leaving s as after them (its text untouched).
void batch_text(terms_sink& s, const std::vector<terms_row>& rows, const batch_text_use& use);

}  // namespace quarvel
