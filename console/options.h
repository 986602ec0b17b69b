// The command line: answers given as options, output form and thread count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "answers.h"
#include "quarvel/params.h"
#include "terms_form.h"

namespace quarvel {

struct run_options {
    answers given;
    // The depth from the command line: the first `primes` odd primes (any
    // count, where the dialogue takes 1 to 1000), or every odd prime up to
    // `pmax`; 0 when not given. At most one of them is set.
    uint64_t primes = 0;
    uint64_t pmax = 0;
    sieve_form form = form_plus;
    bool form_given = false;
    unsigned threads = 0;  // 0: all usable cores
    bool csv = false;
    uint32_t top = 0;
    uint32_t bottom = 0;
    std::string output;  // --output FILE; empty for standard output
    bool resume = false;
    double checkpoint = 10;        // --checkpoint MINUTES between saved states; 0: none
    uint32_t part = 0, parts = 0;  // --part I/N; 0/0 for the whole run
    bool merge = false;
    std::vector<std::string> merge_files;
    bool expect = false;   // --expect: the primes the survivors should hold
    double test_time = 0;  // --test-time: seconds a primality test takes; 0 if not given
    bool progress = true;
    bool verbose = false;  // --verbose: the caches and kernels on standard error
    bool plot = false;
    std::string plot_file;  // --plot: where the picture of the run goes
    std::string terms;      // --terms: where the survivors go; empty for none
    terms_format terms_fmt = terms_abcd;
    std::string input;    // --input: the candidate file to sieve on; empty for none
    std::string factors;  // --factors: where the removed k's smallest factors go; empty for none
    bool help = false;
    bool version = false;
};

// Returns false with a one-line message (naming the option, with a hint to
// --help) in err for a usage error.
bool parse_options(int argc, char** argv, run_options& o, std::string& err);

extern const char usage_text[];
extern const char version_text[];  // "quarvel " and the project's version

}  // namespace quarvel
