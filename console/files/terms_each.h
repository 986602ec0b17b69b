// The candidate files of {n}: each exponent of a batch of rows that has
// survivors gets a file of its own, made as a run of that exponent alone
// makes its file. The exponents are shared over several threads, each
// making one's text and writing it to a temporary beside its name; the
// caller renames them into place once their exponents are reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "terms_batch.h"
#include "text_pool.h"

namespace quarvel {

struct exponent_file {
    uint32_t n = 0;
    size_t row = 0, end = 0;  // its rows in the batch
    std::string path;         // its final name
    std::string tmp;          // its temporary, while there is one (under io_lock)
    std::string why;          // why it could not be written, if so
};

struct each_use {
    unsigned threads = 1;
    text_pool* pool = nullptr;
    unsigned mode = 0644;           // a new file's
    const bool* stopped = nullptr;  // read under io_lock: an interrupt makes no more files
};

// The exponents of a batch's rows, with path(n) their names. An
// exponent's rows all come in one batch.
template <typename name_of>
std::vector<exponent_file> batch_exponents(const std::vector<terms_row>& rows, name_of path)
{
    std::vector<exponent_file> files;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (files.empty() || rows[r].n != files.back().n) {
            files.emplace_back();
            files.back().n = rows[r].n;
            files.back().row = r;
            files.back().path = path(rows[r].n);
        }
        files.back().end = r + 1;
    }
    return files;
}

// Makes the files of those exponents that have survivors: like names the
// format, form and depth. A file that fails has its temporary removed and
// says why.
void make_exponent_files(const terms_sink& like, const std::vector<terms_row>& rows,
                         std::vector<exponent_file>& files, const each_use& use);

}  // namespace quarvel
