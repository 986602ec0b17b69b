// The cache sizes as the system reports them and the cut of the work that
// follows: sysfs sizes read from a made-up cache directory, the derived
// segment and window lengths, and the tuned lengths where nothing is known.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "caches.h"
#include "presieve.h"
#include "tuning.h"

using namespace quarvel;

namespace {

// A directory like /sys/devices/system/cpu/cpu0/cache, removed at the end.
struct cache_dir {
    std::string path;
    cache_dir()
    {
        char tmpl[] = "/tmp/quarvel_cachesXXXXXX";
        path = mkdtemp(tmpl);
    }
    void add(int index, const char* level, const char* type, const char* size)
    {
        const std::string dir = path + "/index" + std::to_string(index);
        mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/level") << level << "\n";
        std::ofstream(dir + "/type") << type << "\n";
        std::ofstream(dir + "/size") << size << "\n";
    }
    ~cache_dir() { std::system(("rm -rf " + path).c_str()); }
};

}  // namespace

TEST(CacheSizes, SysfsSizesParse)
{
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"48K", 48u << 10},
        {"1024K", 1u << 20},
        {"32M", 32u << 20},
        {"512", 512},
        {"", 0},
        {"K", 0},
        {"12X", 0},
        {"-4K", 0},
        {"99999999999999999999K", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_cache_size(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(CacheSizes, ReadFromTheCacheDirectories)
{
    cache_dir d;
    d.add(0, "1", "Data", "48K");
    d.add(1, "1", "Instruction", "32K");
    d.add(2, "2", "Unified", "1280K");
    d.add(3, "3", "Unified", "32768K");
    const cache_sizes cs = read_sys_caches(d.path.c_str());
    EXPECT_EQ(cs.l1d, 48u << 10);
    EXPECT_EQ(cs.l2, 1280u << 10);
    EXPECT_STREQ(cs.source, "sysfs");

    const cache_sizes none = read_sys_caches((d.path + "/missing").c_str());
    EXPECT_EQ(none.l1d, 0u);
    EXPECT_EQ(none.l2, 0u);
    EXPECT_STREQ(none.source, "none");
}

TEST(CacheSizes, CutFollowsTheCachesAndFallsBackToTheTunedLengths)
{
    // A third of L1 and a quarter of L2 in bits, rounded down to powers of
    // two within the measured bounds; unknown sizes keep the tuned lengths.
    const struct {
        uint64_t l1d, l2;
        uint32_t seg, window;
    } cases[] = {
        {0, 0, tune::seg_bits, tune::window_bits},
        {48u << 10, 0, 1u << 17, tune::window_bits},
        {0, 1u << 20, tune::seg_bits, 1u << 21},
        {48u << 10, 1u << 20, 1u << 17, 1u << 21},
        {48u << 10, 1280u << 10, 1u << 17, 1u << 21},
        {32u << 10, 256u << 10, 1u << 16, 1u << 19},
        {64u << 10, 2u << 20, 1u << 17, 1u << 22},
        {4u << 10, 8u << 10, 1u << 15, 1u << 15},   // a segment never shorter
        {16u << 20, 1u << 30, 1u << 19, 1u << 24},  // nor longer than measured
    };
    for (const auto& c : cases) {
        cache_sizes cs;
        cs.l1d = c.l1d;
        cs.l2 = c.l2;
        const cache_cut cut = cut_for(cs);
        EXPECT_EQ(cut.seg_bits, c.seg) << "L1d " << c.l1d << " L2 " << c.l2;
        EXPECT_EQ(cut.window_bits, c.window) << "L1d " << c.l1d << " L2 " << c.l2;
        EXPECT_EQ(cut.seg_bits % pre_block_bits, 0u);
    }
    // This process's own cut is one of them.
    EXPECT_EQ(machine_cut().seg_bits % pre_block_bits, 0u);
    EXPECT_GE(machine_cut().window_bits, machine_cut().seg_bits);
}
