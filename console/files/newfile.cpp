// Checks and temporaries for the files a run makes at its end.
#include "newfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "replaced.h"

namespace quarvel {

namespace {

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

// Hidden beside the target, in the same folder, so that the rename stays
// within one file system.
int make_temp_beside(const std::string& path, std::string& tmp)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    tmp = folder_of(path) + "/." + base + ".XXXXXX";
    return mkstemp(&tmp[0]);
}

bool check_new_file(const char* option, const std::string& file, new_file& f, std::string& err)
{
    const std::string name = std::string("quarvel: ") + option + ": \"" + file + "\"";
    if (file.empty()) {
        err = std::string("quarvel: ") + option + ": the file name is empty (expected a path)";
        return false;
    }
    f.path = file;
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, not the link.
        if (char* real = realpath(file.c_str(), nullptr)) {
            f.path = real;
            std::free(real);
        }
    }
    if (stat(f.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            err = name + " is a folder (expected a file name)";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            err = name + " exists and is not a regular file";
            return false;
        }
        if (access(f.path.c_str(), W_OK) != 0) {
            err = name + " cannot be written: " + std::strerror(errno);
            return false;
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        err = name + " cannot be used: " + std::strerror(errno);
        return false;
    }
    const std::string folder = folder_of(f.path);
    if (stat(folder.c_str(), &st) != 0) {
        err = name + ": folder \"" + folder + "\" " +
              (errno == ENOENT ? std::string("does not exist") : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = name + ": \"" + folder + "\" is not a folder";
        return false;
    }
    // Only making a file there shows that one can be made (a read-only
    // file system, a full disk of inodes, permissions that root ignores).
    std::string tmp;
    int fd = make_temp_beside(f.path, tmp);
    if (fd < 0) {
        err = name + ": cannot write in folder \"" + folder + "\": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(tmp.c_str());
    mode_t mask = umask(0);
    umask(mask);
    f.mode = 0666u & ~unsigned(mask);
    return true;
}

std::string close_temp_into(int fd, const std::string& tmp, const std::string& path, bool written,
                            bool sync)
{
    bool ok = written;
    std::string why;
    if (ok && sync && fsync(fd) != 0 && errno != EINVAL) {
        why = std::strerror(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    // The file replaced, if any, is freed after the run rather than in
    // the rename.
    if (ok)
        hold_replaced(path);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        why = std::string("cannot rename the temporary file into place: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(tmp.c_str());
    return why;
}

int write_all(int fd, const char* at, size_t left, uint64_t& count)
{
    while (left) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        at += n;
        left -= size_t(n);
        count += uint64_t(n);
    }
    return 0;
}

}  // namespace quarvel
