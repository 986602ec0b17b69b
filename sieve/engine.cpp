// The seam where the stages meet. A region task sets up every stage at the
// job's first exponent (one modular power per modulus), then for each
// exponent runs the first stages over each segment and the later ones over
// the whole region, counts, and steps every class to the next exponent by one
// halving; the sparse stage has already run in its
// slices, whose hits are only collected here.
#include "engine.h"

#include <algorithm>
#include <cmath>

#include "allocator.h"
#include "caches.h"
#include "classes.h"
#include "large.h"
#include "medium.h"
#include "presieve.h"
#include "score.h"
#include "tuning.h"
#include "words.h"
#include "words_body.h"

namespace quarvel {

namespace {

static_assert(tune::seg_bits % pre_block_bits == 0, "segments hold whole pattern blocks");

// Hands the survivors among the words w (indices first..first+len-1 of
// exponent e, first a multiple of 64) on to the job's rows.
void keep_survivors(const sieve_job& job, uint32_t e, uint32_t first, uint32_t len,
                    const uint64_t* w)
{
    uint64_t* o = job.out + e * job.out_stride + first / 64;
    const uint32_t nw = (len + 63) / 64;
    for (uint32_t i = 0; i < nw; ++i)
        o[i] = ~w[i];
    if (len & 63)
        o[nw - 1] &= ~uint64_t(0) >> (64 - (len & 63));
}

// The odd primes of [lo, hi) into out: from the table or the small primes
// where they reach, else from a stream.
void gather_primes(uint64_t lo, uint64_t hi, region_scratch& scr, std::vector<uint32_t>& out)
{
    out.clear();
    if (lo >= hi)
        return;
    if (at_table_depth(hi - 1)) {
        for (uint32_t i = 0; i < prm_size && prm[i] < hi; ++i)
            if (prm[i] >= lo)
                out.push_back(prm[i]);
        return;
    }
    const std::vector<uint32_t>& sp = small_primes();
    auto a = std::lower_bound(sp.begin(), sp.end(), lo);
    auto b = std::lower_bound(sp.begin(), sp.end(), hi);
    out.assign(a, b);
    if (hi > small_limit) {
        // A region's primes lie below its length, within 32 bits.
        constexpr size_t chunk = 8192;
        uint64_t from = std::max<uint64_t>(lo, small_limit);
        open_stream(scr.ps, from, hi - 1);
        for (size_t n = chunk; n == chunk;) {
            size_t at = out.size();
            out.resize(at + chunk);
            n = read_stream(scr.ps, out.data() + at, chunk);
            out.resize(at + n);
        }
    }
}

// Entries of the primes pr at exponent n for the region's origin kc: moduli,
// classes and step constants, one per form class. With one class pr may be ep
// itself.
void make_entries(const std::vector<uint32_t>& pr, uint32_t n, uint64_t kc, const form_desc& f,
                  std::vector<uint32_t>& ep, std::vector<uint32_t>& ex, std::vector<uint32_t>& ekq)
{
    uint32_t np = uint32_t(pr.size());
    expand(pr.data(), np, f.count, ep);
    ex.resize(ep.size());
    ekq.resize(ep.size());
    start_entries(pr.data(), np, n, kc, f, ex.data(), ekq.data());
}

// A job's set sieved to pmin already: the stages past the patterns start
// above it, wherever the region's and the caches' lengths put their bounds,
// so that what the set loses does not depend on them (a file that says it
// was sieved deeper than it was keeps the k that primes up to pmin divide).
// The patterns' primes sieve every set: they cost little, take nothing from
// a set truly sieved, and the sparse stage drops the hits on the indices
// they eliminate.
void start_above(block_plan& bp, uint64_t pmin)
{
    if (pmin == 0)
        return;
    const uint64_t end = bp.lo[stage_count];
    for (int st = stage_medium; st < stage_count; ++st)
        bp.lo[st] = std::min(std::max(bp.lo[st], pmin + 1), end);
}

}  // namespace

block_plan plan_block(const sieve_job& job, uint32_t region_len, uint32_t seg_bits,
                      uint32_t window_bits)
{
    block_plan bp;
    bp.job = job;
    // The lengths for this processor's caches unless a test asks for others.
    const uint32_t seg = seg_bits ? seg_bits : machine_cut().seg_bits;
    bp.seg = seg;
    bp.win = std::max(seg, (window_bits ? window_bits : machine_cut().window_bits) / seg * seg);
    uint32_t len = job.ncand;
    if (region_len && region_len < job.ncand)
        len = region_len;
    bp.region_len = len;
    bp.nregions = len ? uint32_t((uint64_t(job.ncand) + len - 1) / len) : 0;
    const uint64_t end = job.pmax + 1;
    bp.lo[stage_patterns] = 3;
    bp.lo[stage_medium] = std::min<uint64_t>(pre_prime_limit, end);
    bp.lo[stage_count] = end;
    if (at_table_depth(job.pmax)) {
        // The table's depth: every prime above the patterns' is medium, as
        // its few primes cost little even where they hit a region once.
        for (int st = stage_window; st < stage_count; ++st)
            bp.lo[st] = end;
        start_above(bp, job.pmin);
        return bp;
    }
    // The medium primes end at a share of the segment, the large ones at the
    // region's length: above it a prime hits a region at most once.
    const uint64_t sparse_lo = std::max<uint64_t>(pre_prime_limit, len);
    const uint64_t medium_hi = std::min<uint64_t>(seg / tune::medium_share, sparse_lo);
    const uint64_t window_hi = std::max<uint64_t>(medium_hi, bp.win / tune::window_share);
    bp.lo[stage_window] = std::min(std::max<uint64_t>(medium_hi, pre_prime_limit), end);
    bp.lo[stage_sparse] = std::min(std::max(sparse_lo, bp.lo[stage_window]), end);
    bp.lo[stage_large] = std::min(std::max(window_hi, bp.lo[stage_window]), bp.lo[stage_sparse]);
    start_above(bp, job.pmin);
    // Primes up to pmin have sieved the job's set already.
    const uint64_t first = std::max<uint64_t>(sparse_lo, job.pmin + 1);
    for (int b = 63 - __builtin_clzll(first); b < 64 && job.pmin < job.pmax; ++b) {
        uint64_t lo = std::max<uint64_t>(uint64_t(1) << b, first);
        uint64_t top = b == 63 ? ~uint64_t(0) : (uint64_t(2) << b) - 1;
        uint64_t hi = std::min<uint64_t>(top, job.pmax);
        if (lo > hi)
            break;
        // About slice_primes primes a slice (the density near 2^b is 1/(b ln 2)),
        // more far out, where the prime generator's start (its own sieving
        // primes up to the square root) would otherwise outweigh a slice.
        double root = std::sqrt(double(lo));
        double want = std::max<double>(tune::slice_primes, 16 * root / std::log(root + 2));
        uint64_t width = uint64_t(want * (b + 1) * 0.6931) | 1;
        uint64_t n = (hi - lo) / width + 1;
        bp.oct.push_back({lo, hi, width, bp.nslices});
        bp.nslices += n;
    }
    return bp;
}

void slice_bounds(const block_plan& bp, uint64_t s, uint64_t& lo, uint64_t& hi)
{
    size_t o = 0;
    while (o + 1 < bp.oct.size() && bp.oct[o + 1].first <= s)
        ++o;
    const block_plan::octave& oc = bp.oct[o];
    lo = oc.lo + (s - oc.first) * oc.width;
    hi = std::min(oc.hi, lo + oc.width - 1);
}

void run_slice(const block_plan& bp, uint64_t s, hit_set& out, slice_scratch& scr)
{
    uint64_t lo, hi;
    slice_bounds(bp, s, lo, hi);
    // A thread that takes the next slice of the octave goes on with the same
    // generator.
    size_t o = 0;
    while (o + 1 < bp.oct.size() && bp.oct[o + 1].first <= s)
        ++o;
    sparse_slice(bp.job, lo, hi, out, scr, bp.oct[o].hi);
}

namespace {

// A region being sieved: where it lies in its job, its entries' counts (the
// entries themselves are in the scratch) and how its passes are laid out.
struct region_run {
    const block_plan* bp;
    const form_desc* f;
    const sieve_plan* pl;
    const hit_set* const* sets;
    uint32_t nsets;
    uint32_t off, len;
    uint32_t e0, nexp;    // its exponents: e0 .. e0+nexp-1 of the job
    uint64_t kc;          // the region's first k
    uint32_t ng, nm, nl;  // pattern, medium and large entries
    const uint32_t* lp = nullptr;   // the large entries' moduli and step constants, in
    const uint32_t* lkq = nullptr;  // the scratch or in the region's shared start
    uint32_t nw = 0;      // the first nw large entries mark a window at a time
    uint32_t live = 0;    // thirds of its hits that a medium entry marks
    bool whole = false;   // the later stages mark the whole region at once
    bool windows = false;
};

// The large entries of a region that starts at offset off of the job, at
// exponent n: moduli, classes and step constants (gathered primes, one
// modular power each).
void make_large(const block_plan& bp, uint32_t off, uint32_t n, region_scratch& scr,
                std::vector<uint32_t>& ep, std::vector<uint32_t>& ex, std::vector<uint32_t>& ekq)
{
    const form_desc& f = form_of(bp.job.form);
    // Where each prime is one entry, straight into the moduli: a long
    // region's large primes are millions.
    std::vector<uint32_t>& lpr = f.count == 1 ? ep : scr.primes;
    gather_primes(bp.lo[stage_window], bp.lo[stage_sparse], scr, lpr);
    make_entries(lpr, n, bp.job.kc + 2 * uint64_t(off), f, ep, ex, ekq);
}

// Exponents a run steps its copy of the shared classes through to reach its
// first one; further on a modular power each costs less.
constexpr uint32_t start_steps = 8;

// The large entries of the region at exponent n0 + e0 from its shared start:
// its classes copied and stepped e0 times, or started again from its primes.
void large_from_start(const block_plan& bp, const large_start& ls, uint32_t off, uint32_t e0,
                      region_scratch& scr, region_run& rr)
{
    const form_desc& f = form_of(bp.job.form);
    const uint32_t nl = uint32_t(ls.p.size());
    rr.lp = ls.p.data();
    rr.lkq = ls.kq.data();
    rr.nl = nl;
    if (e0 <= start_steps) {
        scr.lx.assign(ls.x.begin(), ls.x.end());
        for (uint32_t e = 0; e < e0; ++e)
            step_classes(scr.lx.data(), rr.lp, rr.lkq, nl);
        return;
    }
    const std::vector<uint32_t>& primes = f.count == 1 ? ls.p : ls.primes;
    scr.lx.resize(nl);
    scr.lkq.resize(nl);  // the same constants as the start's
    start_entries(primes.data(), uint32_t(primes.size()), bp.job.n0 + e0,
                  bp.job.kc + 2 * uint64_t(off), f, scr.lx.data(), scr.lkq.data());
}

// The entries of every stage at the task's first exponent (one modular
// power per modulus, but for the large entries of a shared start). False
// when the task is empty.
bool setup_region(const block_plan& bp, uint32_t q, const hit_set* const* sets, uint32_t nsets,
                  region_scratch& scr, region_run& rr, const large_start* ls)
{
    const sieve_job& job = bp.job;
    const form_desc& f = form_of(job.form);
    const uint32_t r = q % bp.nregions;
    const uint32_t off = r * bp.region_len;
    group_exps(bp, q / bp.nregions, rr.e0, rr.nexp);
    if (off >= job.ncand || rr.nexp == 0)
        return false;
    const uint32_t n = job.n0 + rr.e0;
    rr.bp = &bp;
    rr.f = &f;
    rr.sets = sets;
    rr.nsets = nsets;
    rr.off = off;
    rr.len = std::min(bp.region_len, job.ncand - off);
    rr.kc = job.kc + 2 * uint64_t(off);

    // The patterns: an entry per group and form class.
    const sieve_plan& pl = plan_for(pattern_primes(job.pmax));
    rr.pl = &pl;
    const uint32_t ng = uint32_t(pl.groups.size()) * f.count;
    rr.ng = ng;
    scr.gm.resize(ng);
    scr.gx.resize(ng);
    scr.gkq.resize(ng);
    scr.rd.resize(ng);
    for (uint32_t g = 0; g < ng; ++g) {
        const pattern_group& gr = pl.groups[g / f.count];
        scr.gm[g] = gr.m;
        scr.gx[g] = uint32_t(first_class(gr.m, gr.phi, n, rr.kc, f.cls[g % f.count]));
        scr.gkq[g] = uint32_t(class_step(gr.m, rr.kc));
    }
    // The medium primes, and the large ones of the window and whole-region
    // stages (one run of entries, the window's first).
    gather_primes(bp.lo[stage_medium], bp.lo[stage_window], scr, scr.primes);
    make_entries(scr.primes, n, rr.kc, f, scr.mp, scr.mx, scr.mkq);
    rr.nm = uint32_t(scr.mp.size());
    // Across segments each medium entry marks only the thirds of its hits
    // (every third hit, step 3p) whose indices 3 leaves: the other hits fall
    // on indices the patterns have already eliminated.
    rr.live = 3 - f.count;
    scr.moff.resize(size_t(rr.nm) * rr.live);
    if (ls) {
        large_from_start(bp, *ls, off, rr.e0, scr, rr);
        return true;
    }
    make_large(bp, off, n, scr, scr.lp, scr.lx, scr.lkq);
    rr.nl = uint32_t(scr.lp.size());
    rr.lp = scr.lp.data();
    rr.lkq = scr.lkq.data();
    return true;
}

// A region of one word, every exponent at once.
void run_words(const region_run& rr, uint32_t* surv, region_scratch& scr)
{
    const uint32_t count = rr.f->count;
    scr.gbits.resize(rr.ng);
    for (uint32_t g = 0; g < rr.ng; ++g)
        scr.gbits[g] = rr.pl->groups[g / count].bits.data();
    word_region wr{
        scr.gbits.data(), scr.gm.data(),  scr.gx.data(), scr.gkq.data(), rr.ng,      scr.mp.data(),
        scr.mx.data(),    scr.mkq.data(), rr.nm,         rr.sets,        rr.nsets,   rr.off,
        rr.len,           rr.e0,          rr.nexp,       surv,           &rr.bp->job, scr.found};
    sieve_words(wr);
}

// How the passes of a longer region go, and its words.
void lay_out_region(region_run& rr, region_scratch& scr)
{
    const block_plan& bp = *rr.bp;
    // The later stages mark the whole region at once; without them each
    // segment is counted as soon as it is marked, while it is in the cache.
    rr.whole = rr.nl || rr.nsets;
    // At the table's depth a medium prime may pass a shortened segment.
    const uint32_t qmax = rr.nm ? 3 * scr.mp.back() : 0;
    // The large primes with several hits in a window (the first nw entries,
    // as the primes increase) and the sparse hits mark it while it is in the
    // second-level cache, just filled by its segments.
    rr.windows = rr.whole && rr.len > bp.win;
    rr.nw = rr.windows
                ? uint32_t(std::lower_bound(rr.lp, rr.lp + rr.nl, bp.lo[stage_large]) - rr.lp)
                : 0;
    const uint32_t wmax = rr.nw ? rr.lp[rr.nw - 1] : 0;
    scr.woff.resize(rr.nw);
    scr.bits.resize((rr.whole ? (rr.len + 63) / 64 : bp.seg / 64) +
                    mark_pad_words(std::max(std::max(bp.seg, qmax), wmax)));
}

// The sparse hits of exponent e on the words w (block indices s0 ..
// s0+len-1, s0 a multiple of 64); with their primes noted where asked, for
// the bits the stages before left clear.
void apply_sets(const region_run& rr, uint32_t e, uint32_t s0, uint32_t len, uint64_t* w,
                region_scratch& scr)
{
    if (!scr.found) {
        for (uint32_t i = 0; i < rr.nsets; ++i)
            apply_hits(*rr.sets[i], e, s0, len, w);
        return;
    }
    scr.low.assign(w, w + (len + 63) / 64);
    for (uint32_t i = 0; i < rr.nsets; ++i)
        apply_noting_primes(*rr.sets[i], e, s0, len, w, scr.low.data(), *scr.found);
}

// The survivors of the region at its e-th exponent: the patterns and the
// medium primes segment by segment, each window as it is complete, then the
// rest of the large primes and the sparse hits over the whole region. The
// large entries are stepped to the next exponent here, in the same pass.
uint32_t sieve_exponent(const region_run& rr, uint32_t e, region_scratch& scr)
{
    const block_plan& bp = *rr.bp;
    const uint32_t len = rr.len, seg = bp.seg, win = bp.win, nm = rr.nm, nw = rr.nw;
    const form_desc& f = *rr.f;
    uint64_t* w = scr.bits.data();
    // Bit i of the region is eliminated by a group when pattern bit
    // (i - class) mod m is set.
    for (uint32_t g = 0; g < rr.ng; ++g)
        scr.rd[g] = read_offset(scr.gx[g], scr.gm[g]);
    // The first pattern group holds 3, so its classes (one per form class)
    // give the index classes 3 eliminates, relative to the region's start;
    // the large primes may leave their hits there out.
    const uint32_t dead3[2] = {rr.ng ? scr.gx[0] % 3 : 0, rr.ng ? scr.gx[f.count - 1] % 3 : 0};
    const uint32_t skip3 =
        rr.ng && scr.gm[0] % 3 == 0 ? (1u << dead3[0]) | (1u << dead3[f.count - 1]) : 0;
    uint32_t count = 0;
    for (uint32_t s0 = 0; s0 < len; s0 += seg) {
        uint32_t sl = std::min(seg, len - s0);
        uint64_t* ws = rr.whole ? w + s0 / 64 : w;
        presieve_fill(*rr.pl, f.count, scr.rd.data(), ws, (sl + 63) / 64);
        if (sl == len) {
            // The only segment: the classes are the first hits, and
            // no offsets are kept.
            mark_large(ws, sl, scr.mp.data(), scr.mx.data(), nm);
        } else {
            if (s0 == 0) {
                live_thirds(scr.mp.data(), scr.mx.data(), nm, dead3, f.count, scr.moff.data());
            }
            if (rr.live == 2)
                mark_pairs(ws, sl, scr.mp.data(), scr.moff.data(), nm);
            else
                mark_primes(ws, sl, scr.mp.data(), scr.moff.data(), nm, 3);
        }
        if (!rr.whole) {
            const sieve_job& job = bp.job;
            if (job.live)
                drop_outside(job, e, rr.off + s0, sl, ws);
            count += count_clear(ws, sl);
            if (job.out)
                keep_survivors(job, e, rr.off + s0, sl, ws);
        }
        if (rr.windows && ((s0 + sl) % win == 0 || s0 + sl == len)) {
            // A window is complete (the last one may be shorter).
            uint32_t w0 = (s0 + sl - 1) / win * win;
            if (w0 == 0)
                std::copy(scr.lx.begin(), scr.lx.begin() + nw, scr.woff.begin());
            // The classes 3 eliminates, relative to the window's start.
            const uint32_t r0 = w0 % 3;
            const uint32_t wskip3 = ((skip3 >> r0) | (skip3 << (3 - r0))) & 7;
            mark_primes(w + w0 / 64, s0 + sl - w0, rr.lp, scr.woff.data(), nw, 1, wskip3);
            apply_sets(rr, e, rr.off + w0, s0 + sl - w0, w + w0 / 64, scr);
        }
    }
    if (!rr.whole)
        return count;
    // Each piece of the large entries is stepped while it is still in the
    // cache from marking: the entries of a long region far outgrow the
    // caches, and a second pass would read them again.
    const uint32_t nl = rr.nl;
    for (uint32_t j = 0; j < nl; j += tune::large_piece) {
        uint32_t np = std::min(tune::large_piece, nl - j);
        uint32_t skip = j < nw ? std::min(np, nw - j) : 0;
        mark_large(w, len, rr.lp + j + skip, scr.lx.data() + j + skip, np - skip, skip3);
        step_classes(scr.lx.data() + j, rr.lp + j, rr.lkq + j, np);
    }
    if (!rr.windows)
        apply_sets(rr, e, rr.off, len, w, scr);
    const sieve_job& job = bp.job;
    if (job.live)
        drop_outside(job, e, rr.off, len, w);
    const uint32_t alive = count_clear(w, len);
    if (job.out)
        keep_survivors(job, e, rr.off, len, w);
    return alive;
}

// The pattern and medium classes to the next exponent: one halving each.
void step_region(const region_run& rr, region_scratch& scr)
{
    step_classes(scr.gx.data(), scr.gm.data(), scr.gkq.data(), rr.ng);
    step_classes(scr.mx.data(), scr.mp.data(), scr.mkq.data(), rr.nm);
}

}  // namespace

void make_large_start(const block_plan& bp, uint32_t r, large_start& ls, region_scratch& scr)
{
    const form_desc& f = form_of(bp.job.form);
    make_large(bp, r * bp.region_len, bp.job.n0, scr, ls.p, ls.x, ls.kq);
    if (f.count > 1)
        ls.primes = scr.primes;
    else
        ls.primes.clear();
}

void run_region(const block_plan& bp, uint32_t q, const hit_set* const* sets, uint32_t nsets,
                uint32_t* surv, region_scratch& scr, const large_start* ls)
{
    region_run rr;
    if (!setup_region(bp, q, sets, nsets, scr, rr, ls))
        return;
    if (rr.len <= 64) {
        run_words(rr, surv, scr);
        return;
    }
    lay_out_region(rr, scr);
    for (uint32_t e = rr.e0; e < rr.e0 + rr.nexp; ++e) {
        surv[e] += sieve_exponent(rr, e, scr);
        step_region(rr, scr);
    }
}

void give_back_scratch(region_scratch& scr)
{
    // Only buffers of a MiB or more: each return interrupts the cores of the
    // threads still running to drop their address translations, which for
    // a short run's small buffers (W1 on 15 threads) cost more than their
    // exit would.
    auto back = [](auto& v) {
        const size_t bytes = v.capacity() * sizeof(v[0]);
        if (bytes < (size_t(1) << 20))
            return;
        give_back(v.data(), bytes);
        std::remove_reference_t<decltype(v)>().swap(v);
    };
    back(scr.bits);
    back(scr.lp);
    back(scr.lx);
    back(scr.lkq);
    back(scr.primes);
}

void sieve_range(const sieve_job& job, uint32_t* surv, sieve_scratch& scr)
{
    if (job.ncand == 0 || job.nexp == 0)
        return;
    uint32_t region = scr.region_len                  ? scr.region_len
                      : job.ncand <= tune::region_max ? 0
                                                      : tune::region_max;
    // Survivors are handed on in whole words.
    if (job.out && region)
        region = (region + 63) / 64 * 64;
    block_plan bp = plan_block(job, region, scr.seg_bits, scr.window_bits);
    reset_hits(scr.hits, job.nexp, job.ncand);
    for (uint64_t s = 0; s < bp.nslices; ++s)
        run_slice(bp, s, scr.hits, scr.slice);
    const hit_set* hits = &scr.hits;
    for (uint32_t q = 0; q < region_tasks(bp); ++q)
        run_region(bp, q, &hits, bp.nslices ? 1 : 0, surv, scr.reg);
}

uint64_t count_survivors(uint32_t n, const sieve_params& sp)
{
    if (sp.kmax < sp.kmin)
        return 0;
    // Long k ranges in pieces, so that the sparse hits held stay bounded.
    const uint64_t piece = tune::count_piece;
    uint64_t ncand = candidate_count(sp);
    sieve_scratch scr;
    uint64_t surv = 0;
    for (uint64_t done = 0; done < ncand; done += piece) {
        sieve_job job;
        job.n0 = n;
        job.nexp = 1;
        job.kc = sp.kmin + 2 * done;
        job.ncand = uint32_t(std::min(piece, ncand - done));
        job.pmax = sp.pmax;
        job.form = sp.form;
        uint32_t piece_surv = 0;
        sieve_range(job, &piece_surv, scr);
        surv += piece_surv;
    }
    return surv;
}

}  // namespace quarvel
