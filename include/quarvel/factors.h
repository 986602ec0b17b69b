// The smallest factor of each candidate that a run removed beyond a lower
// depth: for --factors, so that anyone can check why a k is gone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "params.h"

namespace quarvel {

// One removed candidate: the smallest prime above the lower depth that
// divides one of its numbers, and which number (the form's class: 0 for the
// first number, 1 for the second of a pair).
struct factor_line {
    uint32_t n;
    uint64_t k;
    uint64_t p;
    uint8_t which;
};

// A prime that a sieve's sparse stage saw remove a k: index i (the odd k
// kc + 2i) of its piece of the run, and the prime (below 2^31). Eight bytes,
// not twelve, as a run's millions of them are fresh memory: a run of hints
// holds its exponent e once, in an entry of its own with p = 0 and e in i,
// before the hints of that exponent (which may be none, or come in several
// runs of the same e).
struct factor_hint {
    uint32_t i, p;
};

inline bool starts_exponent(const factor_hint& h)
{
    return h.p == 0;
}

// Each hint of a run, as f(e, i, p).
template <class F>
void for_each_hint(const factor_hint* from, const factor_hint* to, F&& f)
{
    uint32_t e = 0;
    for (; from < to; ++from) {
        if (starts_exponent(*from))
            e = from->i;
        else
            f(e, from->i, from->p);
    }
}

// Exponents n0 .. n0+nexp-1 over the odd k from kc (ncand of them). Row e
// (final + e * stride words) holds the survivors at sp.pmax, a bit per odd k;
// lower, when not null, the candidates at the lower depth plo (the set a run
// started from); null: every k that the primes up to plo leave, worked out
// here. The lines are handed to take in runs, each of one exponent, sorted
// by n, then k; the same for every thread count. A k that
// no prime above plo divides (one that a file's sieve kept wrongly) has no
// line.
struct factor_batch {
    uint32_t n0 = 0, nexp = 0;
    uint64_t kc = 1;
    uint64_t ncand = 0;
    sieve_form form = form_plus;
    uint64_t plo = 0, pmax = 0;
    const uint64_t* final_rows = nullptr;
    const uint64_t* lower_rows = nullptr;
    uint64_t stride = 0;
    // What the sieve saw, when hints_to is not 0: for every removed k that no
    // prime in (plo, hints_from) divides, the smallest prime of
    // [hints_from, hints_to) that does, if any, is among the hints (e and i
    // counted from n0 and kc); they may hold other primes too. They come in
    // runs, each best in increasing e, each starting with its first e.
    const std::vector<factor_hint>* hint_runs = nullptr;
    size_t nruns = 0;
    uint64_t hints_from = 0, hints_to = 0;
};

// A run of lines of one exponent, valid during the call.
using factor_take = std::function<void(const factor_line* lines, size_t count)>;

void find_factors(const factor_batch& b, unsigned threads, const factor_take& take);

}  // namespace quarvel
