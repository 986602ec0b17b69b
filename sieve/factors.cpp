// The smallest factor of each removed candidate (--factors). The candidates
// removed beyond the lower depth are a small set R per exponent: the bits
// set at the lower depth and clear at the end. Three passes name their
// primes, each for the bits the ones before left open:
// - the dense primes, from the lower depth to where the sieve's sparse stage
//   began, walked over each row with every hit on R kept, and the smallest
//   of each bit's taken;
// - the primes the sieve's sparse stage saw remove a k (the hints), the
//   smallest for each bit;
// - the primes the hints do not cover (or all, without hints), taken again
//   in slices, started once at the batch's first exponent and stepped
//   through its exponents by one halving each, as the sparse stage does; a
//   class that lands on an open bit lowers its slot, so the result does not
//   depend on which thread ran what.
#include "quarvel/factors.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "classes.h"
#include "dispatch.h"
#include "engine.h"
#include "factors_body.h"
#include "on_threads.h"
#include "primes.h"
#include "words.h"

namespace quarvel {

namespace {

template <class U>
void steps_plain(const U* moduli, U* x, const U* kq, uint32_t nent, const batch_view& v)
{
    for (uint32_t j = 0; j < nent; ++j) {
        U m = moduli[j], c = x[j], q = kq[j];
        const uint8_t which = uint8_t(j % v.count);
        for (uint32_t e = 0; e < v.nexp; ++e) {
            if (c < v.ncand)
                note_run(v, e, c, m, which);
            if constexpr (sizeof(U) == 4)
                c = next_class(c, m, q);
            else
                c = next_class64(c, m, q);
        }
    }
}

// Without vector registers the plain loop takes every entry.
uint32_t no_vector_part(const uint32_t*, uint32_t*, const uint32_t*, uint32_t, uint64_t,
                        const batch_view&)
{
    return 0;
}

struct slice_work_area {
    prime_stream ps;
    std::vector<uint32_t> p32, m32, x32, kq32;
    std::vector<uint64_t> p64, m64, x64, kq64;
};

// The primes of [lo, hi].
std::vector<uint32_t> dense_primes(uint64_t lo, uint64_t hi)
{
    std::vector<uint32_t> primes;
    prime_stream ps;
    open_stream(ps, lo, hi);
    constexpr size_t chunk = 8192;
    for (size_t n = chunk; n == chunk;) {
        const size_t at = primes.size();
        primes.resize(at + chunk);
        n = read_stream(ps, primes.data() + at, chunk);
        primes.resize(at + n);
    }
    return primes;
}

// The dense primes (below 2^31) over R, a thread's run of exponents at a
// time: a row of R stays in the cache while a chunk of primes walks it,
// every hit on a bit of R kept in its exponent's finds.
void dense_pass(const factor_batch& b, const batch_view& v, const std::vector<uint32_t>& primes,
                unsigned threads, std::vector<dense_finds>& finds)
{
    if (primes.empty())
        return;
    static const auto walk =
        pick_kernel(dense_walk_plain, nullptr, QUARVEL_AVX512_KERNEL(dense_walk_avx512));
    const form_desc& f = form_row_of(b.form).classes;
    threads = std::max(1u, std::min(threads, b.nexp));
    auto part = [&](unsigned t) {
        const uint32_t e0 = uint32_t(uint64_t(b.nexp) * t / threads);
        const uint32_t e1 = uint32_t(uint64_t(b.nexp) * (t + 1) / threads);
        constexpr uint32_t chunk = 8192;
        std::vector<uint32_t> m, x(chunk * f.count), kq(chunk * f.count);
        for (size_t c = 0; c < primes.size() && e0 < e1; c += chunk) {
            const uint32_t np = uint32_t(std::min<size_t>(chunk, primes.size() - c));
            start_entries(primes.data() + c, np, b.n0 + e0, b.kc, f, x.data(), kq.data());
            expand(primes.data() + c, np, f.count, m);
            const uint32_t nent = np * f.count;
            // The class of entry j: a form has one number or two.
            const uint32_t odd_class = f.count - 1;
            for (uint32_t e = e0; e < e1; ++e) {
                walk(x.data(), m.data(), nent, odd_class, v.removed + e * v.stride, v.ncand,
                     finds[e]);
                step_classes(x.data(), m.data(), kq.data(), nent);
            }
        }
    };
    on_threads(threads, part);
}

// A piece of a run of hints, in increasing e.
struct hint_run {
    const factor_hint *from, *to;
};

// The runs given, cut where e goes down, so that each is in increasing e
// (and starts with its first e).
std::vector<hint_run> increasing_runs(const factor_batch& b)
{
    std::vector<hint_run> runs;
    for (size_t r = 0; r < b.nruns; ++r) {
        const std::vector<factor_hint>& given = b.hint_runs[r];
        size_t start = 0;
        uint32_t e = 0;
        for (size_t h = 0; h < given.size(); ++h)
            if (starts_exponent(given[h])) {
                if (h > start && given[h].i < e) {
                    runs.push_back({given.data() + start, given.data() + h});
                    start = h;
                }
                e = given[h].i;
            }
        if (start < given.size())
            runs.push_back({given.data() + start, given.data() + given.size()});
    }
    return runs;
}

// What a thread settling rows keeps from group to group: the slots of a
// row, its bits before each word, and lines of its own.
struct settle_scratch {
    std::vector<uint64_t> least;
    std::vector<uint32_t> before;
    std::vector<factor_line> lines;
};

// Where the settled slots go. With take set, straight into lines, with
// no slot or open bit kept (no slices follow): handed to take as each
// exponent is done where one thread settles, else kept in lines, a list
// per exponent (counts telling how many of each are used), for the caller
// to hand on in order. Without, into v.best, the bits named closed in open.
struct settled_to {
    uint64_t* open = nullptr;
    const factor_take* take = nullptr;
    std::vector<std::vector<factor_line>>* lines = nullptr;
    std::vector<size_t>* counts = nullptr;  // the lines of each list
    std::vector<settle_scratch>* scratch = nullptr;  // one per thread
};

// Each exponent's slots, a row at a time in a small table that stays in the
// cache: the dense finds, and the smallest of the hints (whose primes all lie
// above the dense ones, so the smallest of both is the answer). The hints
// come as runs in increasing exponent (a region's each); they carry no form
// class: with two numbers a candidate, it is that of the number the prime
// divides. A bit named is closed, or made a line (to). The hints'
// exponents count from e_base below b's first.
void settle_rows(const factor_batch& b, const batch_view& v, const settled_to& to,
                 const std::vector<dense_finds>& finds, const std::vector<hint_run>& runs,
                 uint32_t e_base, unsigned threads)
{
    const form_desc& f = form_row_of(b.form).classes;
    threads = std::max(1u, std::min(threads, b.nexp));
    const bool streamed = to.take != nullptr;
    constexpr size_t run_lines = 1024;
    auto part = [&](unsigned t) {
        const uint32_t e0 = uint32_t(uint64_t(b.nexp) * t / threads);
        const uint32_t e1 = uint32_t(uint64_t(b.nexp) * (t + 1) / threads);
        // Each run from its first exponent of this thread's, or its end.
        std::vector<const factor_hint*> at(runs.size());
        for (size_t r = 0; r < runs.size(); ++r)
            for (at[r] = runs[r].from;
                 at[r] < runs[r].to && !(starts_exponent(*at[r]) && at[r]->i >= e_base + e0);)
                ++at[r];
        settle_scratch& scr = (*to.scratch)[t];
        std::vector<uint64_t>& least = scr.least;
        std::vector<uint32_t>& before = scr.before;  // the row's bits before each word
        before.resize(v.stride);
        std::vector<factor_line>& mine = scr.lines;
        for (uint32_t e = e0; e < e1; ++e) {
            const uint64_t w0 = e * v.stride;
            // Read in order once, the row's words are in the cache for the
            // finds and hints that land anywhere in it.
            uint32_t count = 0;
            for (uint64_t w = 0; w < v.stride; ++w) {
                before[w] = count;
                count += count_bits(v.removed[w0 + w]);
            }
            const uint32_t first = streamed ? 0 : v.rank[w0];
            least.assign(count, ~uint64_t(0));
            auto lower = [&](uint32_t i, uint64_t noted) {
                const uint64_t w = i / 64;
                const uint64_t below = v.removed[w0 + w] & ((uint64_t(1) << (i % 64)) - 1);
                uint64_t& held = least[before[w] + count_bits(below)];
                held = std::min(held, noted);
            };
            for (uint32_t d = 0; d < finds[e].n; ++d)
                lower(finds[e].at[d], finds[e].noted[d]);
            for (size_t r = 0; r < runs.size(); ++r)
                while (at[r] < runs[r].to && at[r]->i == e_base + e) {
                    // at[r] names the exponent; its hints follow, up to the
                    // next exponent's entry.
                    for (++at[r]; at[r] < runs[r].to && !starts_exponent(*at[r]); ++at[r]) {
                        const factor_hint& h = *at[r];
                        const uint64_t w = w0 + h.i / 64;
                        if (h.i < b.ncand && ((v.removed[w] >> (h.i % 64)) & 1))
                            lower(h.i, uint64_t(h.p) << 1);
                    }
                }
            std::vector<factor_line>& lines = streamed && threads > 1 ? (*to.lines)[e] : mine;
            // Room for every line first, each then written in place, field
            // by field (a line built aside and copied in stalls on its own
            // stores).
            if (streamed && lines.size() < count)
                lines.resize(count);
            size_t nlines = 0;
            uint32_t slot = 0;
            for (uint64_t w = w0; w < w0 + v.stride; ++w)
                for (uint64_t bits = v.removed[w]; bits; bits &= bits - 1, ++slot) {
                    uint64_t noted = least[slot];
                    if (!streamed)
                        v.best[first + slot].store(noted, std::memory_order_relaxed);
                    if (noted == ~uint64_t(0))
                        continue;
                    const uint64_t bit = uint64_t(__builtin_ctzll(bits));
                    const uint64_t p = noted >> 1, i = 64 * (w - w0) + bit;
                    if (f.count > 1 && p >= b.hints_from)
                        noted = p << 1 |
                                (first_class(p, p - 1, b.n0 + e, b.kc + 2 * i, f.cls[0]) != 0);
                    if (streamed) {
                        factor_line& l = lines[nlines++];
                        l.n = b.n0 + e;
                        l.k = b.kc + 2 * i;
                        l.p = p;
                        l.which = uint8_t(noted & 1);
                        // On one thread, handed on in runs that stay in the
                        // cache for the line maker.
                        if (threads == 1 && nlines == run_lines) {
                            (*to.take)(lines.data(), nlines);
                            nlines = 0;
                        }
                        continue;
                    }
                    to.open[w] &= ~(uint64_t(1) << bit);
                    v.best[first + slot].store(noted, std::memory_order_relaxed);
                }
            if (streamed && threads > 1)
                (*to.counts)[e] = nlines;
            else if (streamed && nlines)
                (*to.take)(lines.data(), nlines);
        }
    };
    on_threads(threads, part);
}

void note_slice(const factor_batch& b, const batch_view& v, uint64_t lo, uint64_t hi,
                slice_work_area& w)
{
    constexpr size_t chunk = 8192;
    const form_desc& f = form_row_of(b.form).classes;
    open_stream(w.ps, lo, hi);
    if (hi < (uint64_t(1) << 31)) {
        w.p32.resize(chunk);
        for (;;) {
            const size_t np = read_stream(w.ps, w.p32.data(), chunk);
            if (np == 0)
                break;
            w.x32.resize(np * f.count);
            w.kq32.resize(np * f.count);
            start_entries(w.p32.data(), uint32_t(np), b.n0, b.kc, f, w.x32.data(), w.kq32.data());
            expand(w.p32.data(), uint32_t(np), f.count, w.m32);
            const uint32_t nent = uint32_t(np * f.count);
            // The vector part takes whole registers, a multiple of the
            // classes per prime, so the plain loop's entries keep theirs.
            static const auto vector_part =
                pick_kernel(no_vector_part, QUARVEL_AVX2_KERNEL(factor_steps_avx2));
            const uint32_t j =
                vector_part(w.m32.data(), w.x32.data(), w.kq32.data(), nent, b.kc, v);
            steps_plain<uint32_t>(w.m32.data() + j, w.x32.data() + j, w.kq32.data() + j, nent - j,
                                  v);
        }
        return;
    }
    w.p64.resize(chunk);
    for (;;) {
        const size_t np = read_stream(w.ps, w.p64.data(), chunk);
        if (np == 0)
            break;
        w.x64.resize(np * f.count);
        w.kq64.resize(np * f.count);
        start_entries64(w.p64.data(), uint32_t(np), b.n0, b.kc, f, w.x64.data(), w.kq64.data());
        expand(w.p64.data(), uint32_t(np), f.count, w.m64);
        steps_plain<uint64_t>(w.m64.data(), w.x64.data(), w.kq64.data(), uint32_t(np * f.count), v);
    }
}

// R: the bits of the lower set that the end cleared, into rem (lower, when
// the batch has no lower set, holds the one sieved here).
void removed_rows(const factor_batch& b, unsigned threads, std::vector<sieve_scratch>& scratch,
                  std::vector<uint64_t>& lower, std::vector<uint64_t>& rem)
{
    const uint64_t words = b.stride;
    const uint64_t* low = b.lower_rows;
    if (!low) {
        // The exponents shared over the threads, a job each.
        lower.assign(words * b.nexp + 1, 0);
        threads = std::max(1u, std::min(threads, b.nexp));
        auto part = [&](unsigned t) {
            const uint32_t e0 = uint32_t(uint64_t(b.nexp) * t / threads);
            const uint32_t e1 = uint32_t(uint64_t(b.nexp) * (t + 1) / threads);
            if (e1 == e0)
                return;
            sieve_job job;
            job.n0 = b.n0 + e0;
            job.nexp = e1 - e0;
            job.kc = b.kc;
            job.ncand = uint32_t(b.ncand);
            job.pmax = b.plo;
            job.form = b.form;
            job.out = lower.data() + e0 * words;
            job.out_stride = words;
            std::vector<uint32_t> surv(job.nexp, 0);
            sieve_range(job, surv.data(), scratch[t]);
        };
        on_threads(threads, part);
        low = lower.data();
    }
    rem.resize(words * b.nexp + 1);
    rem.back() = 0;
    for (uint64_t w = 0; w < words * b.nexp; ++w)
        rem[w] = low[w] & ~b.final_rows[w];
    // No bit past the range.
    if (b.ncand % 64)
        for (uint32_t e = 0; e < b.nexp; ++e)
            rem[e * words + b.ncand / 64] &= (uint64_t(1) << (b.ncand % 64)) - 1;
}

// Exponents worked at once where no slices follow: enough for every thread,
// few enough that the buffers of a group stay a few megabytes and serve the
// next group (a run of many exponents then faults in no new pages).
uint32_t group_exponents(const factor_batch& b, unsigned threads)
{
    constexpr uint64_t group_words = uint64_t(1) << 17;
    const uint64_t fit = std::max<uint64_t>(1, group_words / std::max<uint64_t>(1, b.stride));
    return uint32_t(std::min<uint64_t>(b.nexp, std::max<uint64_t>(threads, fit)));
}

}  // namespace

void find_factors(const factor_batch& b, unsigned threads, const factor_take& take)
{
    if (b.nexp == 0 || b.ncand == 0 || b.pmax <= b.plo)
        return;
    threads = std::max(1u, threads);
    // The dense primes: up to the hints' first prime, or without hints as
    // far as a pass a row at a time pays.
    constexpr uint64_t dense_most = uint64_t(1) << 27, dense_plain = uint64_t(1) << 20;
    // The dense pass walks a prime's every hit of a row: it pays up to about
    // the range's length (where a sieve's sparse stage begins), and no
    // further, where the slices' vector steps do better. (A run carried on
    // from a file starts its sparse stage right above the file's depth, and
    // has no dense primes however deep that is.)
    const uint64_t dense_top =
        std::min(dense_most, 4 * std::max<uint64_t>(b.ncand, uint64_t(1) << 17));
    const bool hinted = b.hints_to > b.hints_from && b.hints_from <= std::max(b.plo + 1, dense_top);
    const uint64_t dense_end = std::min(b.pmax + 1, hinted ? b.hints_from : dense_plain);
    uint64_t rest = std::max(dense_end, b.plo + 1);
    // A k of a set read from a file may have a prime up to the file's depth
    // that the file's sieve missed: the sieve then removed it before its
    // sparse stage saw it, and the hints are silent on it.
    if (hinted && !b.lower_rows)
        rest = std::max(rest, b.hints_to);
    // Slices start every prime once for all the exponents they step: with
    // slices to come, the batch is one group.
    const uint32_t group = rest <= b.pmax ? b.nexp : group_exponents(b, threads);
    const std::vector<hint_run> runs = hinted ? increasing_runs(b) : std::vector<hint_run>();

    const std::vector<uint32_t> primes =
        dense_end > b.plo + 1 ? dense_primes(b.plo + 1, dense_end - 1) : std::vector<uint32_t>();
    std::vector<sieve_scratch> scratch(threads);
    std::vector<uint64_t> lower, rem, open;
    std::vector<uint32_t> rank;
    std::unique_ptr<std::atomic<uint64_t>[]> best;
    size_t best_room = 0;
    std::vector<dense_finds> finds(group);
    std::vector<std::vector<factor_line>> lines_of(group);
    std::vector<size_t> counts_of(group);
    std::vector<settle_scratch> settling(threads);
    for (uint32_t g0 = 0; g0 < b.nexp; g0 += group) {
        factor_batch sub = b;
        sub.n0 = b.n0 + g0;
        sub.nexp = std::min(group, b.nexp - g0);
        sub.final_rows = b.final_rows + g0 * b.stride;
        if (b.lower_rows)
            sub.lower_rows = b.lower_rows + g0 * b.stride;
        removed_rows(sub, threads, scratch, lower, rem);
        for (dense_finds& mine : finds)
            mine.n = 0;
        const uint32_t ncand = uint32_t(b.ncand), count = form_row_of(b.form).classes.count;
        if (rest > b.pmax) {
            // Nothing is left for slices: the settled rows are the lines.
            batch_view v{rem.data(), nullptr, nullptr, nullptr, b.stride, sub.nexp, ncand, count};
            dense_pass(sub, v, primes, threads, finds);
            settled_to to;
            to.take = &take;
            to.lines = &lines_of;
            to.counts = &counts_of;
            to.scratch = &settling;
            settle_rows(sub, v, to, finds, runs, g0, threads);
            if (std::min(threads, sub.nexp) > 1)
                for (uint32_t e = 0; e < sub.nexp; ++e)
                    if (counts_of[e])
                        take(lines_of[e].data(), counts_of[e]);
            continue;
        }
        rank.resize(rem.size());
        uint32_t left = 0;
        for (size_t w = 0; w < rem.size(); ++w) {
            rank[w] = left;
            left += uint32_t(__builtin_popcountll(rem[w]));
        }
        if (left == 0)
            continue;
        // Every slot is set when the rows are settled.
        if (left > best_room) {
            best_room = left;
            best.reset(new std::atomic<uint64_t>[best_room]);
        }
        open = rem;
        batch_view v{rem.data(), open.data(), rank.data(), best.get(),
                     b.stride,   sub.nexp,    ncand,       count};
        dense_pass(sub, v, primes, threads, finds);
        settled_to to;
        to.open = open.data();
        to.scratch = &settling;
        settle_rows(sub, v, to, finds, runs, g0, threads);
        bool any_open = false;
        for (uint64_t w : open)
            any_open |= w != 0;

        // Slices of the primes left: wide enough that starting one costs
        // little, narrow enough that the threads share the work evenly.
        std::vector<std::pair<uint64_t, uint64_t>> slices;
        for (uint64_t lo = rest; any_open && lo <= b.pmax;) {
            uint64_t width = std::max<uint64_t>(uint64_t(1) << 20, lo >> 6);
            uint64_t hi = std::min(b.pmax, lo + width - 1);
            slices.emplace_back(lo, hi);
            if (hi == b.pmax)
                break;
            lo = hi + 1;
        }
        const unsigned slicers = std::max(1u, std::min<unsigned>(threads, unsigned(slices.size())));
        std::atomic<size_t> next{0};
        auto work = [&] {
            slice_work_area w;
            for (size_t s; (s = next.fetch_add(1)) < slices.size();)
                note_slice(sub, v, slices[s].first, slices[s].second, w);
        };
        if (!slices.empty())
            on_threads(slicers, [&](unsigned) { work(); });

        // A k that no prime above the lower depth divides (one a file's sieve
        // kept wrongly, and this run removed by a smaller prime) has no line.
        std::vector<factor_line>& lines = lines_of[0];
        uint32_t at = 0;  // the slots in R's order
        for (uint32_t e = 0; e < sub.nexp; ++e) {
            lines.clear();
            for (uint64_t w = 0; w < b.stride; ++w)
                for (uint64_t bits = rem[e * b.stride + w]; bits; bits &= bits - 1, ++at) {
                    const uint64_t i = 64 * w + uint64_t(__builtin_ctzll(bits));
                    const uint64_t held = best[at].load(std::memory_order_relaxed);
                    if (held != ~uint64_t(0))
                        lines.push_back(
                            {sub.n0 + e, uint64_t(b.kc) + 2 * i, held >> 1, uint8_t(held & 1)});
                }
            if (!lines.empty())
                take(lines.data(), lines.size());
        }
    }
}

}  // namespace quarvel
