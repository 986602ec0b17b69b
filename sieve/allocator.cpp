// The scan's threads allocate and free buffers of some hundreds of KiB to
// some MiB all the time (the prime generator's sieves for each slice of
// sparse primes, a region's entries, the pages of the hits). By default
// glibc gives each such block a mapping of its own and unmaps it when freed,
// and trims the top of its heaps: each map, unmap and protection change holds
// the process's memory map for writing, which stops every other thread's
// page faults, and an unmap interrupts every core the threads run on to flush
// its address translations. On 15 threads that left them asleep for much of
// a run. With blocks up to the largest threshold taken from the heaps, the
// heaps grown in long steps and never trimmed, those calls become rare: the
// memory a run freed serves it again, and the process gives it back when it
// ends. But the exit then returns all of it on one thread, which for a run
// on many cores took longer than some of its work: each thread gives back its
// own largest buffers as it finishes (give_back), all at the same time.
#include "allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarvel {

void keep_freed_memory()
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
        mallopt(M_TRIM_THRESHOLD, -1);        // never trim
        mallopt(M_TOP_PAD, 32 << 20);
    });
#endif
}

void give_back(const void* p, size_t bytes)
{
#ifdef MADV_DONTNEED
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (hi > lo)
        madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace quarvel
