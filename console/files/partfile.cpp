// A second link puts the partial file into place at once and without a
// copy; the target and the partial file are then one file until the run
// carried on renames the partial file over the target at its end.
#include "partfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel {

std::string part_name(const std::string& target)
{
    return target + ".part";
}

int open_part(const std::string& part, bool carry, uint64_t length, unsigned mode)
{
    if (!carry) {
        if (::unlink(part.c_str()) != 0 && errno != ENOENT)
            return -1;
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            (void)::fchmod(fd, mode_t(mode));
        return fd;
    }
    int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::ftruncate(fd, off_t(length)) != 0 || ::lseek(fd, 0, SEEK_END) != off_t(length)) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool place_part(const std::string& part, const std::string& target)
{
    const std::string link_name = part + ".link";
    ::unlink(link_name.c_str());
    if (::link(part.c_str(), link_name.c_str()) == 0) {
        if (::rename(link_name.c_str(), target.c_str()) == 0) {
            // A target that is the partial file already keeps the new name.
            ::unlink(link_name.c_str());
            return true;
        }
        ::unlink(link_name.c_str());
        return false;
    }
    return ::rename(part.c_str(), target.c_str()) == 0;
}

}  // namespace quarvel
