// The replaced files kept until the process ends: see replaced.h.
#include "replaced.h"

#include <mutex>

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/io_uring.h>)
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__NR_io_uring_setup) && defined(__NR_io_uring_register)
#define QUARVEL_HOLD_REPLACED 1
#endif
#endif
#endif

namespace quarvel {

#ifdef QUARVEL_HOLD_REPLACED

namespace {

// Files a ring holds (a table's length stays under the usual limit of open
// files), and rings at most: a run of {n} files may replace thousands.
constexpr unsigned ring_files = 512;
constexpr unsigned rings_most = 8;

struct holder {
    std::mutex mx;
    int ring = -1;  // the ring being filled (those filled stay open, unused)
    unsigned rings = 0;
    unsigned held = 0;  // files in the ring being filled
    bool off = false;   // no ring can be had, or enough are held
};

// File systems that free a file's blocks when its last name goes and keep
// no name for a file still open.
bool frees_in_place(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0xF2F52010UL:  // f2fs
        return true;
    default: return false;
    }
}

bool new_ring(holder& h)
{
    if (h.rings == rings_most)
        return false;
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    const int ring = int(syscall(__NR_io_uring_setup, 1, &params));
    if (ring < 0)
        return false;
    // A table of empty slots, filled a file at a time.
    int empty[ring_files];
    for (int& slot : empty)
        slot = -1;
    if (syscall(__NR_io_uring_register, ring, IORING_REGISTER_FILES, empty, ring_files) < 0) {
        ::close(ring);
        return false;
    }
    h.ring = ring;
    h.held = 0;
    ++h.rings;
    return true;
}

}  // namespace

void hold_replaced(const std::string& path)
{
    static holder h;
    std::lock_guard<std::mutex> lk(h.mx);
    if (h.off)
        return;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    // Only a file whose blocks the rename would free.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_blocks > 0 &&
        frees_in_place(fd)) {
        if (h.ring < 0 || h.held == ring_files)
            h.off = !new_ring(h);
        if (!h.off) {
            io_uring_files_update update;
            std::memset(&update, 0, sizeof update);
            update.offset = h.held;
            update.fds = reinterpret_cast<uintptr_t>(&fd);
            if (syscall(__NR_io_uring_register, h.ring, IORING_REGISTER_FILES_UPDATE, &update, 1) ==
                1)
                ++h.held;
        }
    }
    ::close(fd);
}

#else

void hold_replaced(const std::string&)
{}

#endif

}  // namespace quarvel
