// The state of a deep run between two passes, kept beside its report as
// FILE.state so that a run killed inside the depth carries on from there:
// the run it belongs to, the exponents whose lines the report holds, and
// the exponents in progress with the depth they reached and their live k,
// and how long the report, the candidate file and the factor file were
// when the report's lines ended before next_n.
// The bytes are the same whatever the threads, processor or machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

struct saved_state {
    std::string identity;  // everything that shapes the report
    uint32_t next_n = 0;   // the exponents below it have their lines in the report
    uint32_t n0 = 0;       // the exponents in progress: n0 .. n0+nexp-1
    uint32_t nexp = 0;
    uint64_t ncand = 0;  // odd k of each, from the run's kmin
    uint64_t depth = 0;  // every prime up to it has sieved them
    // Bytes of the report and of the partial candidate and factor files
    // that the exponents below next_n left (0 for a file the run has not).
    uint64_t report_len = 0, terms_len = 0, factors_len = 0;
    // Row e (at e * stride) has a bit per odd k, set while k is live, and is
    // readable one word past its last bit.
    std::vector<uint64_t> rows;
    uint64_t stride = 0;
};

// Words a row of ncand bits takes, with the word past its end.
uint64_t state_stride(uint64_t ncand);

// The file's bytes for st, whose rows are at rows (stride words apart):
// the live k as gaps between them in variable-length numbers, and a check
// sum over the whole.
std::string encode_state(const saved_state& st, const uint64_t* rows, uint64_t stride);

// Writes bytes to path by way of path.tmp renamed into place, so that a
// kill at any moment leaves the old state or the new one, whole. False with
// a message in err.
bool write_state(const std::string& path, const std::string& bytes, std::string& err);

// Reads path into st (a state of no exponent in progress, nexp 0, says
// only how far the files reach). Returns "" when it is whole and belongs to the run
// identity, whose exponents have ncand odd k each, else why it is not to be
// trusted.
std::string read_state(const std::string& path, const std::string& identity, uint64_t ncand,
                       saved_state& st);

// The start of a state that a run over several MPI ranks keeps (unit_state.h),
// so that neither kind is ever taken for the other.
constexpr const char unit_state_magic[] = "quarvel unit state\n";
constexpr size_t unit_state_magic_len = sizeof unit_state_magic - 1;

// The whole file at path into bytes; "" when it is read, else why not.
std::string read_state_bytes(const std::string& path, std::string& bytes);

// The check sum that closes a state of either kind, over its other bytes.
uint64_t state_check_sum(const unsigned char* p, size_t len);

}  // namespace quarvel
