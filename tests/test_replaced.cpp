// A file about to be renamed over stays open, held by a ring of the
// kernel's asynchronous I/O, while the process runs; files whose blocks a
// rename would not free are left alone. The rings' own view of the files
// they hold (/proc/self/fdinfo) shows which are kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "replaced.h"
#include "scratch_test.h"

using namespace quarvel;

namespace {

void write_file(const std::string& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// What the rings of this process say they hold.
std::string held_files(bool& any_ring)
{
    std::string all;
    any_ring = false;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return all;
    while (dirent* e = readdir(fds)) {
        char target[256] = {};
        const std::string fd = e->d_name;
        if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) <= 0 ||
            std::string(target) != "anon_inode:[io_uring]")
            continue;
        any_ring = true;
        std::ifstream info("/proc/self/fdinfo/" + fd);
        std::stringstream text;
        text << info.rdbuf();
        all += text.str();
    }
    closedir(fds);
    return all;
}

// Whether the rings show path as a file without a name any more (the
// blank before "(deleted)" escaped or not).
bool shown_deleted(const std::string& held, const std::string& path)
{
    for (const char* mark : {" (deleted)", "\\040(deleted)"})
        if (held.find(path + mark + "\n") != std::string::npos)
            return true;
    return false;
}

bool frees_in_place(const std::string& dir)
{
    struct statfs fs;
    return statfs(dir.c_str(), &fs) == 0 &&
           (fs.f_type == 0xEF53 || fs.f_type == 0x58465342 || fs.f_type == 0x9123683E);
}

}  // namespace

class Replaced : public ScratchTest {};

TEST_F(Replaced, KeptOpenUntilTheProcessEnds)
{
    if (!frees_in_place(dir))
        GTEST_SKIP() << dir << " is on a file system whose renames the hold leaves alone";
    struct shape {
        const char* name;
        size_t bytes;
        bool second_link;  // another name keeps the file: the rename frees nothing
        bool held;
    } cases[] = {
        {"large", size_t(3) << 20, false, true},
        {"small", 100, false, true},
        {"empty", 0, false, false},
        {"linked", 5000, true, false},
        {"missing", 0, false, false},
    };
    for (const shape& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (std::string(c.name) != "missing")
            write_file(path, c.bytes);
        if (c.second_link) {
            ASSERT_EQ(link(path.c_str(), (path + ".link").c_str()), 0);
        }
        hold_replaced(path);
        write_file(path + ".new", 10);
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    bool any_ring = false;
    const std::string held = held_files(any_ring);
    if (!any_ring)
        GTEST_SKIP() << "the kernel offers no io_uring here: nothing is held";
    for (const shape& c : cases)
        EXPECT_EQ(shown_deleted(held, dir + "/" + c.name), c.held)
            << c.name << "\n"
            << held;
    std::ifstream now(dir + "/large");
    std::string text;
    now >> text;
    EXPECT_EQ(text, std::string(10, 'x'));
}
