// The caches are read once per process: sysconf where the C library answers
// (glibc asks CPUID on x86), else the kernel's description of cpu0's caches.
#include "caches.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "cpu.h"
#include "machine.h"
#include "presieve.h"
#include "tuning.h"

namespace quarvel {

namespace {

// A negative answer, sysconf's reply for a name it can't answer, becomes 0, so failure and a
// reported size of 0 both count as unknown in read_caches.
uint64_t sysconf_bytes(int name)
{
    long v = sysconf(name);
    return v > 0 ? uint64_t(v) : 0;
}

// A file that can't be opened gives an empty string, which read_sys_caches takes as a missing
// directory and parse_cache_size as size 0.
std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Comparing p with v / 2 keeps the doubling from passing v; 0 gives 1, and the result stops at
// 2^31, the largest power a uint32_t holds.
uint32_t floor_pow2(uint64_t v)
{
    uint32_t p = 1;
    while (p <= v / 2 && p < (1u << 31))
        p *= 2;
    return p;
}

// Bounds of the cut: the lengths the stages were measured with around the
// tuned ones, which also keep a segment whole pattern blocks and a window
// within what a region's 16-bit hit offsets and 32-bit indices take.
constexpr uint32_t seg_least = 1u << 15, seg_most = 1u << 19;
constexpr uint32_t window_most = 1u << 24;

}  // namespace

uint64_t parse_cache_size(const std::string& text)
{
    size_t i = 0;
    uint64_t v = 0;
    // Digits stop once v reaches 2^30, so v stays below 2^34 and the shift by 30 fits in 64 bits.
    // Digits left over land in unit, match no suffix and give 0. The cast is needed because
    // isdigit is undefined for negative char values.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < (1u << 30))
        v = v * 10 + uint64_t(text[i++] - '0');
    if (i == 0)
        return 0;
    std::string unit = text.substr(i);
    if (unit == "K")
        return v << 10;
    if (unit == "M")
        return v << 20;
    if (unit == "G")
        return v << 30;
    return unit.empty() ? v : 0;
}

cache_sizes read_sys_caches(const char* sys_dir)
{
    cache_sizes cs;
    for (int i = 0; i < 16; ++i) {
        const std::string dir = std::string(sys_dir) + "/index" + std::to_string(i) + "/";
        const std::string level = first_line(dir + "level"), type = first_line(dir + "type");
        // A gap in the numbering is skipped, not taken as the end.
        if (level.empty())
            continue;
        const uint64_t size = parse_cache_size(first_line(dir + "size"));
        if (level == "1" && type == "Data")
            cs.l1d = size;
        else if (level == "2" && (type == "Unified" || type == "Data"))
            cs.l2 = size;
    }
    if (cs.l1d || cs.l2)
        cs.source = "sysfs";
    return cs;
}

cache_sizes read_caches(const char* sys_dir)
{
    cache_sizes cs;
#if defined(_SC_LEVEL1_DCACHE_SIZE) && defined(_SC_LEVEL2_CACHE_SIZE)
    cs.l1d = sysconf_bytes(_SC_LEVEL1_DCACHE_SIZE);
    cs.l2 = sysconf_bytes(_SC_LEVEL2_CACHE_SIZE);
#endif
    if (cs.l1d && cs.l2) {
        cs.source = "sysconf";
        return cs;
    }
    cache_sizes sys = read_sys_caches(sys_dir);
    // The directories only fill a size that sysconf left at 0.
    if (!cs.l1d)
        cs.l1d = sys.l1d;
    if (!cs.l2)
        cs.l2 = sys.l2;
    cs.source = cs.l1d || cs.l2 ? (sys.l1d || sys.l2 ? "sysfs" : "sysconf") : "none";
    return cs;
}

cache_cut cut_for(const cache_sizes& sizes)
{
    cache_cut cut{tune::seg_bits, tune::window_bits};
    // Bytes times 8 is one bit per odd k: 48 KiB gives 393216 / 3 = 131072, already 2^17, while 32
    // KiB gives 87381, rounded down to 65536.
    if (sizes.l1d)
        cut.seg_bits = std::min(seg_most, std::max(seg_least, floor_pow2(sizes.l1d * 8 / 3)));
    if (sizes.l2)
        cut.window_bits = std::min(window_most, floor_pow2(sizes.l2 * 8 / 4));
    // This comes last because a small second-level cache, or one tuned length beside one derived,
    // could leave the window shorter than a segment.
    cut.window_bits = std::max(cut.window_bits, cut.seg_bits);
    return cut;
}

const cache_sizes& machine_caches()
{
    static const cache_sizes sizes = read_caches();
    return sizes;
}

const cache_cut& machine_cut()
{
    static const cache_cut cut = cut_for(machine_caches());
    return cut;
}

std::string machine_report()
{
    // Lengths derived in cut_for are powers of two no smaller than seg_least, hence multiples of
    // it, so checking the least covers them.
    static_assert(seg_least % pre_block_bits == 0, "segments hold whole pattern blocks");
    const cache_sizes& cs = machine_caches();
    const cache_cut& cut = machine_cut();
    auto kib = [](uint64_t b) {
        return b ? std::to_string(b >> 10) + " KiB" : std::string("unknown");
    };
    std::string s = "quarvel: caches per core: L1 data " + kib(cs.l1d) + ", L2 " + kib(cs.l2) +
                    " (from " + cs.source + ")\n";
    s += "quarvel: segments of " + std::to_string(cut.seg_bits) + " odd k, windows of " +
         std::to_string(cut.window_bits) + " odd k" +
         (cs.l1d && cs.l2 ? "" : " (the tuned lengths where a size is unknown)") + "\n";
    s += "quarvel: kernels: " + std::string(path_name(cpu_path())) + " (this processor runs";
    // Lists what the processor can run, whatever path was chosen above.
    for (kernel_path path : all_paths)
        if (cpu_has(path))
            s += std::string(" ") + path_name(path);
    const char* force = std::getenv("QUARVEL_CPU");
    if (force && *force)
        s += std::string("; QUARVEL_CPU=") + force;
    s += ")\n";
    return s;
}

}  // namespace quarvel
