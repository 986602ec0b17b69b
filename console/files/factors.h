// The run's factor file (--factors): for each candidate that the run removed
// beyond the lower depth (the depth of the --input file, or the table's), the
// smallest prime that did it, one line `p | k*2^n+1` each, by n then k. The
// survivors the scan hands on are gathered per exponent; when a block of
// exponents is reported, their factors are found and written to a temporary
// file, renamed into place at the end (or, on a signal, cut back to the
// exponents reported).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "newfile.h"
#include "quarvel/factors.h"
#include "quarvel/params.h"
#include "text_writer.h"

namespace quarvel {

struct factors_run {
    bool on = false;
    new_file target;
    sieve_params sp;
    uint64_t plo = 0;  // the lower depth
    unsigned threads = 1;
    // The set the run started from (--input): a row per exponent; null:
    // every k that the table's primes leave.
    const uint64_t* start = nullptr;
    uint64_t stride = 0;  // words per row, as the start's when given
    // The survivors gathered: rows of exponents n_first .. n_first+rows-1.
    std::vector<uint64_t> rows;
    uint32_t n_first = 0;
    uint32_t nrows = 0;
    // The primes the sieve saw remove k (factor_batch), e holding n itself
    // and i counted from kmin; which rows they came for, and the primes
    // they cover (the narrowest told).
    std::vector<std::vector<factor_hint>> hints;  // runs as the scan gave them
    std::vector<uint8_t> hinted;
    uint64_t hints_from = 0, hints_to = ~uint64_t(0);
    // A run that saves checkpoints writes a partial file of a fixed name
    // (empty: a temporary); carried on, from carry_len bytes.
    std::string part;
    bool carry = false;
    uint64_t carry_len = 0;
    int fd = -1;
    std::string tmp;
    text_writer out;        // the lines, written while more are found and made
    uint64_t base = 0;      // bytes in the file before the writer's (carried on)
    uint64_t reported = 0;  // bytes of the exponents reported
    bool failed = false;
    std::string err;
};

// The name judged as --plot's is; before any work.
bool check_factors(factors_run& f, const std::string& name, std::string& err);

// Before the scan: the temporary opened.
void start_factors(factors_run& f);

// A piece of exponent n's survivors, as the scan hands them on.
void factors_piece(factors_run& f, uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t ncand);

// Hints of a piece of the scan (scan_hooks::hints).
void factors_hints(factors_run& f, uint32_t n0, uint32_t nexp, uint64_t kc,
                   std::vector<factor_hint>& hints, uint64_t from, uint64_t to);

// Exponents up to n_last handed on: their lines made and handed a few
// megabytes at a time to the writing thread; they count once reported.
void factors_prepare(factors_run& f, uint32_t n_last);

// Their lines handed on: they are final. With io_lock held.
void factors_reported(factors_run& f);

// An interrupt: the file as the exponents reported left it, put into place
// (and kept as the partial file too, for --resume).
void factors_interrupted(factors_run& f);

// The end of the run, with io_lock held: true when the file is in place, else false with a
// message in err (the old file kept).
bool finish_factors(factors_run& f, std::string& err);

}  // namespace quarvel
