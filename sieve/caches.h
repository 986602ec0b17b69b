// The data caches of the processor, as the system reports them, and the cut
// of the work that follows from them: a segment that the medium primes mark
// in the first-level cache, and a window of segments that the large primes
// mark in the second-level one. The sizes only change how the work is cut,
// never a count; where the system says nothing, the tuned lengths of
// tuning.h stand.
#pragma once
#include <cstdint>
#include <string>

namespace quarvel {

struct cache_sizes {
    uint64_t l1d = 0;             // bytes of first-level data cache per core; 0: unknown
    uint64_t l2 = 0;              // bytes of second-level cache per core; 0: unknown
    const char* source = "none";  // where they were read: sysconf, sysfs or none
};

// The sizes from sysconf, else from the cache directories of cpu0 under
// sys_dir (/sys/devices/system/cpu/cpu0/cache on Linux).
cache_sizes read_caches(const char* sys_dir = "/sys/devices/system/cpu/cpu0/cache");

// The sizes from the cache directories alone (index0, index1, ... each with
// level, type and size files), zeros where they are missing.
cache_sizes read_sys_caches(const char* sys_dir);

// A sysfs size such as "48K", "1024K" or "32M" in bytes; 0 if it is none.
uint64_t parse_cache_size(const std::string& text);

struct cache_cut {
    uint32_t seg_bits;     // indices per segment: a power of two, whole pattern blocks
    uint32_t window_bits;  // indices per window of the large primes
};

// The cut for the sizes: a segment a third of the first-level cache (it
// shares the cache with the medium primes' offsets and moduli), a window a
// quarter of the second-level one, each rounded down to a power of two and
// kept within what the stages were measured with; the tuned lengths where a
// size is unknown.
cache_cut cut_for(const cache_sizes& sizes);

// This process's sizes and cut, read on first use.
const cache_sizes& machine_caches();
const cache_cut& machine_cut();

}  // namespace quarvel
