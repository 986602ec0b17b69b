// Where a picture goes: FILE is judged before any work starts, so that a
// typing error costs a second and not a night's scan, and the picture is
// written beside it under a temporary name and renamed into place, so that a
// failed drawing never leaves half a picture or loses an older one.
#include "plot.h"

#include "newfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel {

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
    new_file f;
    if (!check_new_file("--plot", file, f, err))
        return false;
    t.path = f.path;
    t.mode = f.mode;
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
    int fd = make_temp_beside(t.path, tmp);
    if (fd < 0) {
        err = name + ": cannot make a temporary file beside it: " + std::strerror(errno);
        return false;
    }
    set_pending(tmp);
    // The mode a new file would get; left at 0600 where that fails, which
    // is no reason to lose the picture.
    (void)fchmod(fd, mode_t(t.mode));
    std::string why;
    const bool drawn = draw_plot(in, t.format, fd, tmp.c_str(), why);
    const std::string placing = close_temp_into(fd, tmp, t.path, drawn, true);
    const bool ok = drawn && placing.empty();
    if (!ok)
        err = name + " was not written: " + (drawn ? placing : why);
    set_pending(std::string());
    return ok;
}

}  // namespace quarvel
