// Where a picture goes: FILE is judged before any work starts, so that a
// typing error costs a second and not a night's scan, and the picture is
// written beside it under a temporary name and renamed into place, so that a
// failed drawing never leaves half a picture or loses an older one.
#include "plot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

plot_format plot_format_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return plot_unknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (ext == "svg")
        return plot_svg;
    if (ext == "png")
        return plot_png;
    if (ext == "pdf")
        return plot_pdf;
    return plot_unknown;
}

static std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The temporary file is hidden beside the target, in the same folder, so
// that the rename stays within one file system.
static int make_temp(const std::string& path, std::string& tmp)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    tmp = folder_of(path) + "/." + base + ".XXXXXX";
    return mkstemp(&tmp[0]);
}

bool check_plot_file(const std::string& file, plot_target& t, std::string& err)
{
    const std::string name = "quarvel: --plot: \"" + file + "\"";
    t = plot_target();
    t.format = plot_format_of(file);
    if (t.format == plot_unknown) {
        err = name + " has no known extension (expected a name ending in .svg, .png or .pdf)";
        return false;
    }
    std::string why;
    if (!plot_can_draw(t.format, why)) {
        err = "quarvel: --plot: " + why;
        return false;
    }
    t.path = file;
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace the picture the link points to, not the link.
        if (char* real = realpath(file.c_str(), nullptr)) {
            t.path = real;
            std::free(real);
        }
    }
    if (stat(t.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            err = name + " is a folder (expected a file name)";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            err = name + " exists and is not a regular file";
            return false;
        }
        if (access(t.path.c_str(), W_OK) != 0) {
            err = name + " cannot be written: " + std::strerror(errno);
            return false;
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        err = name + " cannot be used: " + std::strerror(errno);
        return false;
    }
    const std::string folder = folder_of(t.path);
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
    int fd = make_temp(t.path, tmp);
    if (fd < 0) {
        err = name + ": cannot write in folder \"" + folder + "\": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(tmp.c_str());
    mode_t mask = umask(0);
    umask(mask);
    t.mode = 0666u & ~unsigned(mask);
    return true;
}

bool check_plot_size(const sieve_params& sp, std::string& err)
{
    uint64_t count = sp.nmax < sp.nmin ? 0 : uint64_t(sp.nmax) - sp.nmin + 1;
    if (count <= plot_max_rows)
        return true;
    err = "quarvel: --plot: a picture takes at most " + std::to_string(plot_max_rows) +
          " exponents and this run has " + std::to_string(count) +
          " (expected a shorter n range, or no --plot)";
    return false;
}

// The temporary file being written, for an interrupt that ends the program
// in the middle of a drawing.
static std::mutex pending_mx;
static std::string pending;

void drop_pending_plot()
{
    std::lock_guard<std::mutex> lk(pending_mx);
    if (!pending.empty())
        unlink(pending.c_str());
    pending.clear();
}

static void set_pending(const std::string& tmp)
{
    std::lock_guard<std::mutex> lk(pending_mx);
    pending = tmp;
}

bool write_plot(const plot_input& in, const plot_target& t, std::string& err)
{
    const std::string name = "quarvel: --plot: \"" + t.path + "\"";
    std::string tmp;
    int fd = make_temp(t.path, tmp);
    if (fd < 0) {
        err = name + ": cannot make a temporary file beside it: " + std::strerror(errno);
        return false;
    }
    set_pending(tmp);
    // The mode a new file would get; left at 0600 where that fails, which
    // is no reason to lose the picture.
    (void)fchmod(fd, mode_t(t.mode));
    std::string why;
    bool ok = draw_plot(in, t.format, fd, tmp.c_str(), why);
    // On disk before the rename, so that a crash leaves the old picture or
    // the new one, never an empty file under the name.
    if (ok && fsync(fd) != 0 && errno != EINVAL) {
        why = std::strerror(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && rename(tmp.c_str(), t.path.c_str()) != 0) {
        why = std::string("cannot rename the temporary file into place: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        err = name + " was not written: " + why;
    }
    set_pending(std::string());
    return ok;
}
