// Work is a sequence of pieces (block b, k chunk j) taken in order from one
// counter, so the pieces in flight are always near the oldest unfinished
// block. Each block's counts live in one slot of a ring; a worker that runs
// too far ahead of the writer waits for its slot, which bounds memory by the
// thread count and not by the range. A block's counts are complete when all
// its chunks have added theirs.
#include "scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

#include "engine.h"
#include "score.h"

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

scan_plan plan_scan(const sieve_params& sp, unsigned threads)
{
    scan_plan pl;
    if (sp.nmax < sp.nmin)
        return pl;
    pl.nexp = uint64_t(sp.nmax) - sp.nmin + 1;
    pl.ncand = candidate_count(sp);
    // Pieces wanted: many per thread, so that the last ones, finishing at
    // different times, leave few cores idle at the end.
    uint64_t want = uint64_t(threads) * 16;

    // Chunks: long k ranges are cut so that one exponent spreads over the
    // threads, but no piece gets so short that its per-prime set-up shows.
    const uint64_t chunk_max = uint64_t(1) << 24, chunk_min = uint64_t(1) << 16;
    uint64_t nch = (pl.ncand + chunk_max - 1) / chunk_max;
    if (pl.nexp < want) {
        uint64_t spread = (want + pl.nexp - 1) / pl.nexp;
        uint64_t cap = std::max<uint64_t>(1, pl.ncand / chunk_min);
        nch = std::max(nch, std::min(spread, cap));
    }
    uint64_t c = (pl.ncand + nch - 1) / nch;
    c = (c + 63) / 64 * 64;
    pl.chunk = uint32_t(std::min<uint64_t>(c, pl.ncand));
    pl.nchunks = uint32_t((pl.ncand + pl.chunk - 1) / pl.chunk);

    // Blocks: enough exponents that the modular powers at a block's start,
    // and the hand-over of its counts between threads, are small beside its
    // sieving (at least about 2^22 units of work, a millisecond or so), yet
    // enough blocks to keep every thread busy. The engine spends about as
    // much per prime and exponent as per candidate.
    uint64_t per_exp = uint64_t(pl.chunk) + uint64_t(sp.nprimes);
    uint64_t start = 64 * uint64_t(sp.nprimes);
    uint64_t b = std::max<uint64_t>(16 * start, 1u << 22) / per_exp + 1;
    b = std::min<uint64_t>(b, 4096);
    b = std::min<uint64_t>(b, std::max<uint64_t>(1, (pl.nexp + want - 1) / want));
    pl.block = uint32_t(b);
    pl.nblocks = (pl.nexp + b - 1) / b;
    return pl;
}

namespace {

struct slot {
    std::unique_ptr<std::atomic<uint32_t>[]> surv;
    std::atomic<uint32_t> left{0};
};

struct shared_scan {
    sieve_params sp;
    scan_plan pl;
    uint64_t npieces = 0;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> pieces_done{0};
    std::vector<slot> ring;
    std::mutex mx;
    std::condition_variable writer_cv, worker_cv;
    std::atomic<uint64_t> consumed{0};  // blocks handed on; changed under mx
    bool stop = false;                  // guarded by mx
};

void work(shared_scan& s)
{
    sieve_scratch scr;
    std::vector<uint32_t> local(s.pl.block);
    const uint64_t w = s.ring.size();
    for (;;) {
        uint64_t t = s.next.fetch_add(1);
        if (t >= s.npieces)
            return;
        uint64_t b = t / s.pl.nchunks;
        uint64_t j = t % s.pl.nchunks;
        if (b >= s.consumed.load(std::memory_order_acquire) + w) {
            std::unique_lock<std::mutex> lk(s.mx);
            s.worker_cv.wait(lk, [&] { return s.stop || b < s.consumed.load() + w; });
            if (s.stop)
                return;
        }
        sieve_job job;
        job.n0 = uint32_t(s.sp.nmin + b * s.pl.block);
        job.nexp = uint32_t(std::min<uint64_t>(s.pl.block, s.pl.nexp - b * s.pl.block));
        job.kc = uint32_t(s.sp.kmin + 2 * j * uint64_t(s.pl.chunk));
        job.ncand = uint32_t(std::min<uint64_t>(s.pl.chunk, s.pl.ncand - j * s.pl.chunk));
        job.nprimes = s.sp.nprimes;
        std::fill(local.begin(), local.begin() + job.nexp, 0u);
        sieve_range(job, local.data(), scr);
        slot& sl = s.ring[b % w];
        for (uint32_t e = 0; e < job.nexp; ++e)
            sl.surv[e].fetch_add(local[e], std::memory_order_relaxed);
        s.pieces_done.fetch_add(1, std::memory_order_relaxed);
        if (sl.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lk(s.mx);
            s.writer_cv.notify_one();
        }
    }
}

}  // namespace

void run_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks)
{
    if (sp.nmax < sp.nmin)
        return;
    threads = std::max(1u, threads);
    shared_scan s;
    s.sp = sp;
    s.pl = plan_scan(sp, threads);
    s.npieces = s.pl.nblocks * s.pl.nchunks;
    // The ring lets workers run ahead of a thread that lost its core for a
    // while (a machine shared with other work): room for about 2^20
    // exponents' counts, 4 MiB, and never fewer than 16 blocks a thread.
    uint64_t nslots = std::max<uint64_t>(16 * uint64_t(threads) + 16, (1u << 20) / s.pl.block);
    nslots = std::min<uint64_t>(s.pl.nblocks, nslots);
    s.ring = std::vector<slot>(nslots);
    for (slot& sl : s.ring) {
        sl.surv.reset(new std::atomic<uint32_t>[s.pl.block]);
        for (uint32_t e = 0; e < s.pl.block; ++e)
            sl.surv[e].store(0);
        sl.left.store(s.pl.nchunks);
    }
    unsigned nthreads = unsigned(std::min<uint64_t>(threads, s.npieces));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < nthreads; ++i)
        pool.emplace_back(work, std::ref(s));

    std::vector<uint32_t> counts(s.pl.block);
    for (uint64_t b = 0; b < s.pl.nblocks; ++b) {
        slot& sl = s.ring[b % nslots];
        {
            std::unique_lock<std::mutex> lk(s.mx);
            while (sl.left.load(std::memory_order_acquire) != 0) {
                if (s.writer_cv.wait_for(lk, std::chrono::milliseconds(100)) ==
                        std::cv_status::timeout &&
                    hooks.tick) {
                    scan_progress pr{b * s.pl.block, s.pl.nexp,
                                     double(s.pieces_done.load()) / double(s.npieces)};
                    lk.unlock();
                    hooks.tick(pr);
                    lk.lock();
                }
            }
        }
        uint32_t n0 = uint32_t(sp.nmin + b * s.pl.block);
        uint32_t cnt = uint32_t(std::min<uint64_t>(s.pl.block, s.pl.nexp - b * s.pl.block));
        for (uint32_t e = 0; e < cnt; ++e) {
            counts[e] = sl.surv[e].load(std::memory_order_relaxed);
            sl.surv[e].store(0, std::memory_order_relaxed);
        }
        sl.left.store(s.pl.nchunks, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lk(s.mx);
            s.consumed.store(b + 1, std::memory_order_release);
        }
        s.worker_cv.notify_all();
        hooks.block(n0, counts.data(), cnt);
        if (hooks.tick) {
            scan_progress pr{b * s.pl.block + cnt, s.pl.nexp,
                             double(s.pieces_done.load()) / double(s.npieces)};
            hooks.tick(pr);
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
