// Opened without O_APPEND: a resumed report is first cut back to its last
// whole line, and the writes go on from there.
#include "outfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel {

static std::string failure(const char* what, const std::string& path)
{
    return std::string("quarvel: --output: cannot ") + what + " " + path + ": " +
           std::strerror(errno);
}

int open_report_file(const std::string& path, bool carry_on, bool& existed, bool& read_only,
                     std::string& err)
{
    existed = false;
    read_only = false;
    int fd = -1;
    if (carry_on) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == EACCES) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            read_only = fd >= 0;
        }
        if (fd >= 0) {
            // Only a regular file can be read back and cut to its last line.
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                err = "quarvel: --resume: " + path +
                      " is not a regular file (expected the report file of a cut-off run)";
                return -1;
            }
            existed = true;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENOENT) {
            err = failure("open", path);
            return -1;
        }
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        err = failure("open", path);
    return fd;
}

bool keep_only(int fd, const std::string& path, unsigned long long keep, std::string& err)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    if (::ftruncate(fd, off_t(keep)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
        err = failure("cut back", path);
        return false;
    }
    return true;
}

}  // namespace quarvel
