// Work is a sequence of tasks taken in order from one counter: for each block
// (a run of exponents over one chunk of the k range), first the slices of its
// sparse primes, then its regions, so the tasks in flight are always near the
// oldest unfinished block. Each block's counts and hits live in one slot of a
// ring; a worker that runs too far ahead of the writer waits for its slot,
// which bounds memory by the ring and not by the range. A region waits until
// its block's slices have all left their hits; a block is complete when all
// its regions have added their counts.
#include "scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <time.h>
#include <vector>

#include "allocator.h"
#include "engine.h"
#include "hits.h"
#include "primes.h"
#include "score.h"
#include "sparse.h"
#include "tuning.h"

namespace quarvel {

unsigned usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return unsigned(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace {

uint32_t round_up(uint64_t v, uint64_t to)
{
    return uint32_t(std::min<uint64_t>((v + to - 1) / to * to, 0xffffffffu));
}

// The table's depth: blocks of exponents split over k chunks when the range is
// long, one region per block.
uint32_t plan_table(run_cut& pl, const sieve_params& sp, unsigned threads)
{
    // Pieces wanted: many per thread, so that the last ones, finishing at
    // different times, leave few cores idle at the end.
    uint64_t want = uint64_t(threads) * tune::pieces_per_thread;
    // Chunks: long k ranges are cut so that one exponent spreads over the
    // threads, but no piece gets so short that its per-prime set-up shows.
    const uint64_t chunk_max = tune::chunk_max, chunk_min = tune::chunk_min;
    uint64_t nch = (pl.ncand + chunk_max - 1) / chunk_max;
    if (pl.nexp < want) {
        uint64_t spread = (want + pl.nexp - 1) / pl.nexp;
        uint64_t cap = std::max<uint64_t>(1, pl.ncand / chunk_min);
        nch = std::max(nch, std::min(spread, cap));
    }
    uint64_t c = (pl.ncand + nch - 1) / nch;
    c = (c + 63) / 64 * 64;
    pl.chunk = uint32_t(std::min<uint64_t>(c, pl.ncand));
    pl.nchunks = (pl.ncand + pl.chunk - 1) / pl.chunk;
    // Blocks: enough exponents that the modular powers at a block's start,
    // and the hand-over of its counts between threads, are small beside its
    // sieving (at least about 2^22 units of work, a millisecond or so), yet
    // enough blocks to keep every thread busy. The engine spends about as
    // much per prime and exponent as per candidate.
    uint64_t nprimes = 0;
    while (nprimes < prm_size && prm[nprimes] <= sp.pmax)
        ++nprimes;
    const work_model wm = work_of(pl.chunk, double(nprimes));
    const double least = std::max(tune::piece_starts * wm.start, double(tune::block_work));
    uint64_t b = uint64_t(least / wm.per_exp) + 1;
    b = std::min<uint64_t>(b, tune::table_block_exps);
    b = std::min<uint64_t>(b, std::max<uint64_t>(1, (pl.nexp + want - 1) / want));
    pl.block = uint32_t(b);
    return pl.chunk;  // one region per job
}

// The runs of a block's nexp exponents over nreg regions that keep threads
// busiest: the share of the threads' time that the longest region task lets
// them work, over the waves of tasks it takes (in units of a region and an
// exponent). Fewer runs where the share is the same, as each run starts its
// region's entries again.
struct region_groups {
    uint32_t groups = 1;
    double busy = 0;
};

region_groups best_groups(uint64_t nreg, uint64_t nexp, unsigned threads)
{
    region_groups best;
    for (uint64_t g = 1; g <= std::min<uint64_t>(nexp, threads); ++g) {
        const uint64_t tasks = nreg * g, waves = (tasks + threads - 1) / threads;
        const uint64_t longest = (nexp + g - 1) / g;
        const double busy = double(nreg * nexp) / double(uint64_t(threads) * waves * longest);
        if (busy > best.busy + 1e-9)
            best = {uint32_t(g), busy};
    }
    return best;
}

// Deeper: the sparse primes dominate unless the k range is wide. Regions split
// a chunk so that every thread has work inside one block; exponents per block
// are as many as the hits they leave allow, since a block pays one start per
// sparse prime.
uint32_t plan_deep(run_cut& pl, const sieve_params& sp, unsigned threads, uint32_t& groups)
{
    const double forms = form_numbers(sp.form);
    const double lnp = std::log(double(sp.pmax));
    // With one thread a block's pages are back before the next block takes
    // any; with more, the next block's slices run beside this one's regions.
    const double slots = threads > 1 ? double(tune::deep_slots) : 1.0;
    // Chunks of at most 2^28 k, fewer when the hits of one exponent would pass
    // the budget.
    uint64_t span = std::min<uint64_t>(pl.ncand, tune::deep_chunk_max);
    uint64_t b0 = std::min<uint64_t>(pl.nexp, tune::block_exps);
    // The regions of a block start once its slices are done, so with several
    // threads there is a region task for each (or the last of a block's work
    // runs on one core), and no more regions than that: a shorter region
    // hands the primes above its length to the sparse stage, whose hits go
    // through the buckets at several times the cost of a large prime's. So
    // the regions are as few as keep the threads busy once their exponents
    // are shared among several tasks each (W1 on 15 threads: one region of
    // all its k, against fifteen, cost 0.50 s of processor time instead of
    // 0.65 s). None is shorter than a few thousand k, whose set-up would show.
    uint64_t nreg = 1;
    groups = 1;
    if (threads > 1) {
        nreg = std::max<uint64_t>(1, std::min<uint64_t>(threads, span / tune::region_min));
        for (uint64_t fewer = 1; fewer < nreg; ++fewer) {
            const region_groups rg = best_groups(fewer, b0, threads);
            if (rg.busy >= tune::region_busy) {
                nreg = fewer;
                groups = rg.groups;
                break;
            }
        }
    }
    uint64_t len = (span + nreg - 1) / nreg;
    if (len > tune::seg_bits)
        len = round_up(len, tune::seg_bits);
    len = std::min<uint64_t>(len, tune::region_max);
    // Each thread's region holds its words, a bit a k, and an entry of 12
    // bytes for every large prime below its length and form class.
    auto large_bytes = [&](uint64_t l) {
        double ln = std::log(double(std::max<uint64_t>(l, 16)));
        return double(threads) * (double(l) / 8 + double(l) / ln * 12.0 * forms);
    };
    while (len > tune::seg_bits && large_bytes(len) > double(tune::large_memory))
        len = round_up(len / 2, tune::seg_bits);
    // Regions cut shorter for memory are more: the runs are chosen again.
    if (groups > 1)
        groups = best_groups((span + len - 1) / len, b0, threads).groups;
    double lo = std::max<double>(std::max<double>(tune::pre_limit, double(len)), double(sp.pmin));
    // Hits expected per k and exponent, of those the sparse stage keeps.
    double rho = lo < double(sp.pmax) ? forms * std::log(lnp / std::log(lo)) : 0;
    rho *= sparse_kept_share(sp.form);
    // Bytes a k of a chunk costs for each exponent of a block: its expected
    // hits at two bytes each, and the half-filled last page of every bucket
    // of every thread, in every block in flight.
    double per_k = slots * (rho * 2.0 + double(threads) * page_bytes / 2.0 / tune::unit_bits);
    const double budget = double(tune::hit_memory);
    while (per_k * double(span) > budget && span > len && span > tune::unit_bits)
        span = std::max<uint64_t>(std::max<uint64_t>(len, tune::unit_bits), span / 2);
    pl.chunk = uint32_t(span);
    pl.nchunks = (pl.ncand + span - 1) / span;
    uint64_t b = b0;
    if (rho > 0)
        b = std::min<uint64_t>(b, std::max<uint64_t>(1, uint64_t(budget / (per_k * double(span)))));
    // A run that fits in one block has no next block beside it: it takes one,
    // and starts its primes once instead of once a block.
    if (b < pl.nexp && pl.nchunks == 1 && pl.nexp <= tune::block_exps &&
        per_k / slots * double(span) * double(pl.nexp) <= budget)
        b = pl.nexp;
    // As many exponents in every block, the last one not left short.
    b = std::max<uint64_t>(1, b);
    uint64_t nblk = (pl.nexp + b - 1) / b;
    pl.block = uint32_t((pl.nexp + nblk - 1) / nblk);
    groups = std::min<uint32_t>(groups, pl.block);
    return uint32_t(len);
}

// No prime above the largest number of the run can divide any of its
// numbers: the sieve stops there (one candidate, 3, at a depth of 10^12
// took 261 s to generate primes that could never hit). The counts are the
// same; the pmax line, written from the depth asked for, is too.
sieve_params capped_depth(const sieve_params& sp)
{
    // k * 2^e + 1 with k < 2^32 passes 2^63 once e reaches 31; below that
    // even a k near 2^62 keeps it within the 128 bits below.
    const uint32_t top_exp = sp.form == form_sg ? sp.nmax + 1 : sp.nmax;
    if (sp.nmax >= 31 || top_exp >= 31)
        return sp;
    unsigned __int128 largest = (unsigned __int128)sp.kmax << top_exp;
    largest += 1;
    sieve_params capped = sp;
    if (largest < sp.pmax)
        capped.pmax = std::max<uint64_t>(uint64_t(largest), 3);
    return capped;
}

}  // namespace

scan_plan plan_scan(const sieve_params& given, unsigned threads)
{
    const sieve_params sp = capped_depth(given);
    scan_plan pl;
    if (sp.nmax < sp.nmin || sp.kmax < sp.kmin)
        return pl;
    pl.cut = whole_run(sp);
    pl.deep = !at_table_depth(sp.pmax);
    threads = std::max(1u, threads);
    pl.region =
        pl.deep ? plan_deep(pl.cut, sp, threads, pl.groups) : plan_table(pl.cut, sp, threads);
    pl.cut.nblocks = (pl.cut.nexp + pl.cut.block - 1) / pl.cut.block;
    return pl;
}

namespace {

struct slot {
    block_plan bp;
    // The block's survivors, when handed on. Not cleared: every block
    // writes each word of them that is read, and clearing a large run's
    // rows would hold up the start of the scan.
    std::unique_ptr<uint64_t[]> rows;
    std::unique_ptr<std::atomic<uint32_t>[]> surv;
    std::atomic<uint64_t> left{0};         // tasks not finished
    std::atomic<uint64_t> slices_left{0};  // slices and starts not finished
    std::vector<large_start> starts;       // the regions' shared starts, if any
    std::vector<hit_set> sets;             // one per worker
    std::vector<uint64_t> set_block;       // the block each set holds
    // With hints asked: each region task's sparse hits on live indices,
    // with their primes.
    std::vector<std::vector<sparse_factor>> found;
    std::mutex mx;
    std::condition_variable cv;  // the slices are done
};

struct shared_scan {
    sieve_params sp;
    scan_plan pl;
    const scan_start* start = nullptr;
    uint64_t row_words = 0;        // of a survivors' row; 0: none kept
    uint64_t tasks_per_eb = 0;     // tasks of one exponent block
    uint64_t tasks_per_chunk = 1;  // of each of its chunks but the last
    uint64_t ntasks = 0;
    std::atomic<uint64_t> next{0};
    // The work done and in all, weighed by task_work: the status line's
    // fraction and its time left.
    std::atomic<uint64_t> work_done{0};
    double work_total = 0;
    std::vector<slot> ring;
    hit_pool pool;  // the pages of every slot's hits
    std::mutex mx;
    std::condition_variable writer_cv, worker_cv;
    std::atomic<uint64_t> consumed{0};  // blocks handed on; changed under mx
    bool stop = false;                  // guarded by mx
    bool started = false;               // every worker exists; guarded by mx
    const scan_hooks* hooks = nullptr;
    // The threads give their largest buffers back as they finish: the heaps
    // keep what is freed (keep_freed_memory).
    bool give_back = false;
};

double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

sieve_job job_of(const shared_scan& s, uint64_t b)
{
    const cut_piece pc = piece_of(s.pl.cut, s.sp, b);
    sieve_job job;
    job.n0 = pc.n0;
    job.nexp = pc.nexp;
    job.kc = pc.kc;
    job.ncand = uint32_t(pc.ncand);  // a chunk of the scan is at most 2^28 k
    job.pmax = s.sp.pmax;
    job.form = s.sp.form;
    job.pmin = s.sp.pmin;
    if (s.start) {
        job.live = s.start->bits + uint64_t(pc.n0 - s.sp.nmin) * s.start->stride;
        job.live_bit = (pc.kc - s.sp.kmin) / 2;
        job.live_stride = s.start->stride;
    }
    return job;
}

// The primes in [lo, hi], about: their density near x is 1 / ln x.
double primes_within(uint64_t lo, uint64_t hi)
{
    double mid = (double(lo) + double(hi)) / 2;
    return (double(hi) - double(lo) + 1) / std::log(std::max(mid, 3.0));
}

// A task's work in about nanoseconds, by the model that plans the blocks: a
// slice costs a start and a step per exponent for each of its primes (far
// out a slice holds ten thousand times the primes of one near 2^20), a
// region about a nanosecond per candidate and exponent.
double task_work(const block_plan& bp, uint64_t task)
{
    const double nexp = bp.job.nexp;
    if (task < bp.nstarts)  // a region's start: about one a prime
        return primes_within(bp.lo[stage_window], bp.lo[stage_sparse]) * tune::start_ns;
    if (task < early_tasks(bp)) {
        uint64_t lo, hi;
        slice_bounds(bp, task - bp.nstarts, lo, hi);
        return primes_within(lo, hi) * (tune::start_ns + tune::step_ns * nexp);
    }
    const uint64_t q = task - early_tasks(bp), r = q % bp.nregions;
    uint64_t len = bp.region_len ? bp.region_len : bp.job.ncand;
    uint64_t cands =
        std::min<uint64_t>(len, bp.job.ncand - std::min<uint64_t>(bp.job.ncand, r * len));
    uint32_t e0, count;
    group_exps(bp, uint32_t(q / bp.nregions), e0, count);
    return double(cands) * count;
}

// The work of every task of a block, octave by octave of its slices.
double block_work(const block_plan& bp)
{
    double slices = 0;
    for (const block_plan::octave& oc : bp.oct)
        slices += primes_within(oc.lo, oc.hi);
    const double starts =
        double(bp.nstarts) * primes_within(bp.lo[stage_window], bp.lo[stage_sparse]);
    return slices * (tune::start_ns + tune::step_ns * double(bp.job.nexp)) +
           starts * tune::start_ns + double(bp.job.ncand) * double(bp.job.nexp);
}

// The stages and tasks of a job of the scan, its regions' exponents in the
// plan's runs.
block_plan plan_of(const shared_scan& s, const sieve_job& job)
{
    block_plan bp = plan_block(job, s.pl.region);
    bp.ngroups = std::max<uint32_t>(1, std::min(s.pl.groups, job.nexp));
    // Runs of the same region share one start of its large entries, which
    // saves each run its gathering and starting (W2 on 15 threads: 30 runs
    // of 6 regions), with a pass of the slices' kind to wait for.
    if (bp.ngroups > 1 && bp.nslices && bp.lo[stage_sparse] > bp.lo[stage_window])
        bp.nstarts = bp.nregions;
    return bp;
}

void init_slot(shared_scan& s, slot& sl, uint64_t b)
{
    sieve_job job = job_of(s, b);
    if (s.row_words) {
        job.out = sl.rows.get();
        job.out_stride = s.row_words;
    }
    sl.bp = plan_of(s, job);
    for (uint32_t e = 0; e < s.pl.cut.block; ++e)
        sl.surv[e].store(0, std::memory_order_relaxed);
    if (s.hooks->hints) {
        // A list for each region task (a region over a run of exponents),
        // with room for more than the hints one leaves as a rule (W1: one
        // for every 23 k and exponents), which costs address space only
        // until it is used: the lists then grow without copies. Long ones
        // grow in huge pages (W1: 5 700 faults fewer); a short one would
        // have a huge page zeroed for a few hints, block after block.
        sl.found.resize(region_tasks(sl.bp));
        const uint64_t len = sl.bp.region_len ? sl.bp.region_len : sl.bp.job.ncand;
        const uint64_t exps = (sl.bp.job.nexp + sl.bp.ngroups - 1) / sl.bp.ngroups;
        const uint64_t room = std::min<uint64_t>(len * exps / 8, uint64_t(1) << 22);
        for (auto& f : sl.found) {
            f.clear();
            f.reserve(room);
            if (f.capacity() * sizeof(f[0]) >= (size_t(16) << 20))
                ask_huge_pages(f.data(), f.capacity() * sizeof(f[0]));
        }
    }
    sl.starts.resize(sl.bp.nstarts);
    sl.slices_left.store(early_tasks(sl.bp), std::memory_order_relaxed);
    sl.left.store(early_tasks(sl.bp) + region_tasks(sl.bp), std::memory_order_release);
}

double work_fraction(const shared_scan& s)
{
    return std::min(1.0, double(s.work_done.load()) / std::max(1.0, s.work_total));
}

void work(shared_scan& s, unsigned me)
{
    {
        // Workers wait until the last of them exists: one that ran at once
        // would take the core of the thread still creating the others,
        // which on a machine with every core busy then waits a time slice
        // (some milliseconds) for each.
        std::unique_lock<std::mutex> lk(s.mx);
        s.worker_cv.wait(lk, [&] { return s.started; });
    }
    region_scratch reg;
    slice_scratch slc;
    std::vector<uint32_t> local(s.pl.cut.block);
    std::vector<const hit_set*> sets;
    const uint64_t w = s.ring.size();
    for (;;) {
        uint64_t t = s.next.fetch_add(1);
        if (t >= s.ntasks) {
            if (s.give_back)
                give_back_scratch(reg);
            return;
        }
        uint64_t eb = t / s.tasks_per_eb, rest = t % s.tasks_per_eb;
        uint64_t j = std::min(rest / s.tasks_per_chunk, s.pl.cut.nchunks - 1);
        uint64_t task = rest - j * s.tasks_per_chunk;
        uint64_t b = eb * s.pl.cut.nchunks + j;
        if (b >= s.consumed.load(std::memory_order_acquire) + w) {
            std::unique_lock<std::mutex> lk(s.mx);
            s.worker_cv.wait(lk, [&] { return s.stop || b < s.consumed.load() + w; });
            if (s.stop)
                return;
        }
        slot& sl = s.ring[b % w];
        const block_plan& bp = sl.bp;
        if (task < bp.nstarts) {
            make_large_start(bp, uint32_t(task), sl.starts[task], reg);
            if (sl.slices_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lk(sl.mx);
                sl.cv.notify_all();
            }
        } else if (task < early_tasks(bp)) {
            const uint64_t slice = task - bp.nstarts;
            hit_set& h = sl.sets[me];
            if (sl.set_block[me] != b) {
                reset_hits(h, bp.job.nexp, bp.job.ncand);
                sl.set_block[me] = b;
            }
            const bool timed = bool(s.hooks->slice);
            const double t0 = timed ? thread_seconds() : 0;
            run_slice(bp, slice, h, slc);
            if (timed) {
                slice_work sw{0, 0, bp.job.nexp, bp.job.ncand, thread_seconds() - t0};
                slice_bounds(bp, slice, sw.lo, sw.hi);
                s.hooks->slice(sw);
            }
            if (sl.slices_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lk(sl.mx);
                sl.cv.notify_all();
            }
        } else {
            if (early_tasks(bp) && sl.slices_left.load(std::memory_order_acquire) != 0) {
                std::unique_lock<std::mutex> lk(sl.mx);
                sl.cv.wait(lk, [&] { return sl.slices_left.load(std::memory_order_acquire) == 0; });
            }
            sets.clear();
            if (bp.nslices)
                for (size_t i = 0; i < sl.sets.size(); ++i)
                    if (sl.set_block[i] == b)
                        sets.push_back(&sl.sets[i]);
            std::fill(local.begin(), local.begin() + bp.job.nexp, 0u);
            const uint32_t q = uint32_t(task - early_tasks(bp));  // the region task
            reg.found = s.hooks->hints ? &sl.found[q] : nullptr;
            run_region(bp, q, sets.empty() ? nullptr : sets.data(), uint32_t(sets.size()),
                       local.data(), reg, bp.nstarts ? &sl.starts[q % bp.nregions] : nullptr);
            for (uint32_t e = 0; e < bp.job.nexp; ++e)
                sl.surv[e].fetch_add(local[e], std::memory_order_relaxed);
        }
        s.work_done.fetch_add(uint64_t(task_work(bp, task)) + 1, std::memory_order_relaxed);
        if (sl.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Only the block the writer waits for wakes it; it finds the
            // later ones done as it comes to them (the table's depth on 15
            // threads: 240 blocks, most of them finished out of order, each
            // a wake-up that took a worker's core for a while).
            std::lock_guard<std::mutex> lk(s.mx);
            if (b == s.consumed.load(std::memory_order_relaxed))
                s.writer_cv.notify_one();
        }
    }
}

}  // namespace

void run_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
              const scan_start* start)
{
    if (sp.nmax < sp.nmin || sp.kmax < sp.kmin)
        return;
    threads = std::max(1u, threads);
    if (threads > 1)
        keep_freed_memory();
    shared_scan s;
    s.give_back = threads > 1;
    s.sp = capped_depth(sp);
    s.hooks = &hooks;
    s.start = start;
    s.pl = plan_scan(sp, threads);
    if (hooks.survivors) {
        // Regions hand their survivors on in whole words.
        s.pl.region = (s.pl.region + 63) / 64 * 64;
        s.row_words = (uint64_t(s.pl.cut.chunk) + 63) / 64;
    }
    // Tasks per chunk are the same for every exponent block, and for every
    // chunk but a shorter last one (a block's tasks depend on its length
    // alone): nothing kept per chunk, however long the k range.
    auto tasks_of = [&](uint64_t j) {
        block_plan bp = plan_of(s, job_of(s, j));
        return early_tasks(bp) + region_tasks(bp);
    };
    s.tasks_per_chunk = std::max<uint64_t>(1, tasks_of(0));
    s.tasks_per_eb = (s.pl.cut.nchunks - 1) * s.tasks_per_chunk + tasks_of(s.pl.cut.nchunks - 1);
    s.ntasks = s.pl.cut.nblocks * s.tasks_per_eb;
    // Every block but the last has the first's exponents.
    const uint64_t neb = s.pl.cut.nblocks;
    for (uint32_t j = 0; j < s.pl.cut.nchunks; ++j) {
        double first = block_work(plan_of(s, job_of(s, j)));
        double last = block_work(plan_of(s, job_of(s, (neb - 1) * s.pl.cut.nchunks + j)));
        s.work_total += first * double(neb - 1) + last;
    }
    s.work_total += double(s.ntasks);  // each task's + 1
    // The ring lets workers run ahead of a thread that lost its core for a
    // while (a machine shared with other work): room for about 2^20
    // exponents' counts, and never fewer than ring_blocks blocks a thread. Deep blocks
    // hold their sparse hits, so fewer of them are in flight.
    uint64_t nslots = std::max<uint64_t>(tune::ring_blocks * (uint64_t(threads) + 1),
                                         tune::ring_counts / s.pl.cut.block);
    if (s.pl.deep)
        nslots = tune::deep_slots;
    if (s.row_words) {
        // Each slot then holds its block's survivors too: at most about
        // tune::row_memory of them in flight, yet two blocks a thread.
        uint64_t bytes = uint64_t(s.pl.cut.block) * s.row_words * 8;
        nslots = std::min(nslots,
                          std::max<uint64_t>(2 * uint64_t(threads) + 2, tune::row_memory / bytes));
    }
    nslots = std::min<uint64_t>(s.pl.cut.count(), nslots);
    unsigned nthreads = unsigned(std::min<uint64_t>(threads, s.ntasks));
    s.pool.primes = bool(hooks.hints);
    s.ring = std::vector<slot>(nslots);
    for (uint64_t i = 0; i < nslots; ++i) {
        slot& sl = s.ring[i];
        sl.surv.reset(new std::atomic<uint32_t>[s.pl.cut.block]);  // a chunk's counts fit 32 bits
        if (s.row_words) {
            // Megabytes written once per block: in huge pages, a few faults.
            const uint64_t words = uint64_t(s.pl.cut.block) * s.row_words;
            sl.rows.reset(new uint64_t[words]);
            ask_huge_pages(sl.rows.get(), words * sizeof(uint64_t));
        }
        if (s.pl.deep) {
            sl.sets.resize(nthreads);
            for (hit_set& h : sl.sets) {
                h.pool = &s.pool;
                h.primes = s.pool.primes;
            }
            sl.set_block.assign(nthreads, ~uint64_t(0));
        }
        init_slot(s, sl, i);
    }
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < nthreads; ++i)
        pool.emplace_back(work, std::ref(s), i);
    {
        std::lock_guard<std::mutex> lk(s.mx);
        s.started = true;
    }
    s.worker_cv.notify_all();

    std::vector<uint64_t> counts(s.pl.cut.block);
    // With several chunks, an exponent's survivors are whole only once its
    // block's last chunk is done: the earlier chunks' rows wait here.
    const uint64_t nchunks = s.pl.cut.nchunks;
    const uint32_t block = s.pl.cut.block;
    std::vector<uint64_t> pending;
    if (s.row_words && nchunks > 1)
        pending.resize(uint64_t(block) * s.row_words * (nchunks - 1));
    for (uint64_t b = 0; b < s.pl.cut.count(); ++b) {
        slot& sl = s.ring[b % nslots];
        {
            std::unique_lock<std::mutex> lk(s.mx);
            while (sl.left.load(std::memory_order_acquire) != 0) {
                if (s.writer_cv.wait_for(lk, std::chrono::milliseconds(100)) ==
                        std::cv_status::timeout &&
                    hooks.tick) {
                    scan_progress pr{b / s.pl.cut.nchunks * s.pl.cut.block, s.pl.cut.nexp,
                                     work_fraction(s)};
                    if (sl.bp.nslices) {
                        // Slices end out of order; the count done gives a
                        // bound close enough for a status line.
                        uint64_t done = std::min<uint64_t>(
                            sl.bp.nslices, early_tasks(sl.bp) - sl.slices_left.load());
                        uint64_t lo = 0, hi = sl.bp.job.pmax;
                        if (done < sl.bp.nslices)
                            slice_bounds(sl.bp, done, lo, hi);
                        pr.primes_to = done ? hi : 0;
                        pr.pmax = sl.bp.job.pmax;
                    }
                    lk.unlock();
                    hooks.tick(pr);
                    lk.lock();
                }
            }
        }
        uint64_t j = b % s.pl.cut.nchunks;
        uint32_t n0 = sl.bp.job.n0, cnt = sl.bp.job.nexp;
        if (hooks.hints) {
            // The slices' primes, from the first; the 32-bit kernels keep
            // theirs, the wider ones none.
            const uint64_t end = sl.bp.job.pmax + 1;
            const uint64_t from = sl.bp.nslices ? sl.bp.oct[0].lo : end;
            const uint64_t to = std::min<uint64_t>(end, uint64_t(1) << 31);
            for (auto& f : sl.found)
                hooks.hints(n0, cnt, sl.bp.job.kc, f, from, std::max(from, to));
        }
        for (uint32_t e = 0; e < cnt; ++e)
            counts[e] = (j ? counts[e] : 0) + sl.surv[e].load(std::memory_order_relaxed);
        if (s.row_words) {
            const uint64_t rw = s.row_words;
            if (j + 1 < nchunks) {
                std::copy(sl.rows.get(), sl.rows.get() + cnt * rw,
                          pending.begin() + uint64_t(j) * block * rw);
            } else {
                for (uint32_t e = 0; e < cnt; ++e)
                    for (uint64_t c = 0; c < nchunks; ++c) {
                        const uint64_t* row = c == j
                                                  ? sl.rows.get() + e * rw
                                                  : pending.data() + (uint64_t(c) * block + e) * rw;
                        uint64_t first = uint64_t(c) * s.pl.cut.chunk;
                        uint64_t len = std::min<uint64_t>(s.pl.cut.chunk, s.pl.cut.ncand - first);
                        hooks.survivors(n0 + e, sp.kmin + 2 * first, row, len);
                    }
                if (hooks.survivors_done)
                    hooks.survivors_done();
            }
        }
        // Every task of the block is done: its hits' pages serve the blocks
        // to come.
        for (hit_set& h : sl.sets)
            release_hits(h);
        // After the last block no hits are made: their memory goes back
        // before the hooks of that block (the factor search) want theirs.
        if (b + 1 == s.pl.cut.count())
            free_spare(s.pool, nthreads);
        if (b + nslots < s.pl.cut.count())
            init_slot(s, sl, b + nslots);
        {
            std::lock_guard<std::mutex> lk(s.mx);
            s.consumed.store(b + 1, std::memory_order_release);
        }
        s.worker_cv.notify_all();
        if (j + 1 == s.pl.cut.nchunks) {
            hooks.block(n0, counts.data(), cnt);
            if (hooks.tick) {
                scan_progress pr{b / s.pl.cut.nchunks * s.pl.cut.block + cnt, s.pl.cut.nexp,
                                 work_fraction(s)};
                hooks.tick(pr);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lk(s.mx);
        s.stop = true;
    }
    s.worker_cv.notify_all();
    for (auto& t : pool)
        t.join();
}

uint64_t scan_one(uint32_t n, const sieve_params& sp, unsigned threads)
{
    sieve_params one = sp;
    one.nmin = one.nmax = n;
    uint64_t surv = 0;
    scan_hooks hooks;
    hooks.block = [&](uint32_t, const uint64_t* s, uint32_t c) {
        if (c)
            surv = s[0];
    };
    run_scan(one, threads, hooks);
    return surv;
}

}  // namespace quarvel
