// The run's candidate file (--terms): the survivors streamed into a
// temporary file as the scan hands them on, the lines of the exponents
// reported made final when the run ends (or is interrupted), the old file
// kept when writing fails. With {n} in the name, a file per exponent that
// has survivors, each renamed into place once its exponent is reported.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "newfile.h"
#include "quarvel/params.h"
#include "terms_batch.h"
#include "terms_each.h"
#include "terms_write.h"
#include "text_writer.h"

namespace quarvel {

struct terms_run {
    bool on = false;
    std::string name;  // as given, perhaps with {n}
    bool per_n = false;
    new_file target;  // the single file (unused with {n})
    terms_sink sink;
    uint64_t pmax = 0;
    // The candidates the run started from (--input), for those equal to a
    // sieving prime; null: every odd k.
    const uint64_t* start = nullptr;
    uint64_t start_stride = 0;
    uint32_t nmin = 0;
    uint64_t kmin = 0;
    // The run's last exponent and its count of k: the rows that reach them
    // end the file (unless more is sieved for it, as for a ranking).
    uint32_t nmax = 0;
    uint64_t ncand = 0;
    // Candidates of the file whose smallest number lies at most at its
    // depth, by n then k: prime there, they are taken out of the set the
    // scan starts from (a run from scratch counts them eliminated).
    std::vector<std::pair<uint32_t, uint64_t>> held;
    // A run that saves checkpoints writes the single file as a partial file
    // of a fixed name (empty: a temporary); carried on, from carry_len bytes.
    std::string part;
    bool carry = false;
    uint64_t carry_len = 0;
    // The file being written.
    int fd = -1;
    std::string tmp;
    uint64_t written = 0;   // bytes there before the writer's (carried on)
    uint64_t base = 0;      // the single file: bytes there before the writer's
    uint64_t reported = 0;  // of those, the ones of exponents reported
    // The exponent handed on last (its next row goes on with it), and for
    // {n} the files done but not reported.
    uint32_t cur_n = 0;
    bool have_n = false;
    std::vector<std::pair<std::string, std::string>> done;  // temporary, final
    std::vector<exponent_file> making;  // the files of the batch being made (under io_lock)
    bool stopped = false;               // an interrupt came: no more files (under io_lock)
    bool failed = false;
    std::string err;
    std::vector<uint64_t> copy;  // a piece with candidates equal to primes
    // The rows handed on since the scan last said they were all there,
    // made into text by several threads at once and, for the single file, written
    // by a thread of its own while the scan goes on.
    unsigned threads = 1;
    std::vector<terms_row> rows;
    std::deque<std::vector<uint64_t>> owned;  // rows with such candidates put back
    text_writer out;
    text_pool pool;          // {n}: threads - 1 helpers for the files, from the start of the scan
    bool streaming = false;  // out runs (set before the scan, kept on an interrupt)
};

// The name judged as --plot's is, with {n} standing for an exponent; before
// any work.
bool check_terms(terms_run& t, const std::string& name, std::string& err);

// Before the scan: the file opened for a run whose file holds one exponent
// (n) or several.
void start_terms(terms_run& t, bool one_n, uint32_t n);

// A piece of exponent n's survivors, as the scan hands them on.
void terms_piece(terms_run& t, uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t ncand);

// The scan's rows handed on since the last call are all there (and valid
// until this returns): their text made and handed to the writing thread,
// without io_lock (an interrupt waits for that only briefly).
void terms_rows_done(terms_run& t);

// The exponents handed on so far are reported: what they wrote is final.
// Called with io_lock held.
void terms_reported(terms_run& t);

// An interrupt: the file as the exponents reported left it, put into place
// (and kept as the partial file too, for --resume).
void terms_interrupted(terms_run& t);

// Takes out of the rows of a set read back (exponents and k of sp) the
// candidates whose smallest number is at most depth, into held.
void hold_small(std::vector<uint64_t>& rows, uint64_t stride, const sieve_params& sp,
                uint64_t depth, std::vector<std::pair<uint32_t, uint64_t>>& held);

// The end of the run: true when the file is in place, else false with a
// message in err (the old file kept).
bool finish_terms(terms_run& t, std::string& err);

}  // namespace quarvel
