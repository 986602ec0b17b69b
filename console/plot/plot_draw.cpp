// The picture drawn with PLplot: scores against n above, their histogram
// below, the predicted share in both. SVG comes from PLplot's own svg driver
// (its text stays text, to be searched and read by other programs), PNG and
// PDF from the cairo drivers. PLplot writes through a stdio stream that we
// make over the temporary file's descriptor, so that a failed write is seen
// even though PLplot closes the stream itself. PLplot is loaded the first
// time a picture is asked for (plplot_calls.h).
#include "plot.h"
#include "plplot_calls.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "quarvel/expect.h"
#include "quarvel/score.h"

namespace quarvel {

namespace {

const char* device_of(plot_format f)
{
    switch (f) {
    case plot_svg: return "svg";
    case plot_png: return "pngcairo";
    case plot_pdf: return "pdfcairo";
    default: return "";
    }
}

const char* package_of(plot_format f)
{
    return f == plot_svg ? "libplplot17" : "plplot-driver-cairo";
}

// The stream's writes go to the descriptor; the first error is kept.
struct sink {
    int fd;
    int err;
};

ssize_t sink_write(void* cookie, const char* buf, size_t size)
{
    sink& s = *static_cast<sink*>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(s.fd, buf + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (!s.err)
                s.err = w < 0 ? errno : EIO;
            return -1;
        }
        done += size_t(w);
    }
    return ssize_t(size);
}

int sink_close(void*)
{
    return 0;
}  // the descriptor is the caller's

// PLplot calls these on errors: plabort's kind lets drawing go on, plexit's
// kind ends it, and PLplot would then call exit() itself.
std::string plplot_error;
const char* fatal_tmp = nullptr;

void on_abort(const char* msg)
{
    if (plplot_error.empty())
        plplot_error = msg ? msg : "an error";
}

int on_exit(const char* msg)
{
    if (fatal_tmp)
        unlink(fatal_tmp);
    std::fprintf(stderr, "quarvel: --plot: PLplot gave up drawing: %s\n", msg ? msg : "");
    _exit(1);
}

// The page in pixels (PNG) or points (SVG, PDF); the panels as shares of it.
constexpr int page_w = 1200, page_h = 900;
constexpr double left = 0.085, right = 0.955;
constexpr double top_lo = 0.42, top_hi = 0.86;
constexpr double hist_lo = 0.075, hist_hi = 0.315;
constexpr size_t max_marked = plot_max_ranked, max_labelled = 10;
constexpr uint32_t max_bins = 60;

enum colour {
    c_back,
    c_ink,
    c_points,
    c_predict,
    c_best,
    c_worst,
    c_top,
    c_bottom,
    c_bars,
    c_grid
};

void set_palette()
{
    static const int rgb[][3] = {{255, 255, 255}, {0, 0, 0},      {40, 90, 160},  {200, 30, 30},
                                 {0, 140, 60},    {230, 120, 0},  {110, 60, 170}, {150, 110, 40},
                                 {170, 195, 225}, {215, 215, 215}};
    plscmap0n(int(sizeof rgb / sizeof rgb[0]));
    for (int i = 0; i < int(sizeof rgb / sizeof rgb[0]); ++i)
        plscol0(i, rgb[i][0], rgb[i][1], rgb[i][2]);
}

std::string fixed(double v, int digits)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// The world window of a panel: ranges that are never empty.
struct window {
    double xlo, xhi, ylo, yhi;
};

void widen(double& lo, double& hi, double share, double least)
{
    double pad = (hi - lo) * share;
    if (pad <= 0)
        pad = least;
    lo -= pad;
    hi += pad;
}

// Labels already on the page, as boxes in millimetres: a label that would
// cover one is left out (its mark stays), so that crowded marks stay legible.
struct box {
    double x0, x1, y0, y1;
};
std::vector<box> placed;

// A label beside a marked exponent, inside the panel: to the left of points
// near the right edge, below for the low end of the ranking.
void label(const window& w, double x, double y, bool below, const std::string& text)
{
    PLFLT vx0, vx1, vy0, vy1, sx0, sx1, sy0, sy1, def, height;
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    plgspa(&sx0, &sx1, &sy0, &sy1);
    plgchr(&def, &height);
    // Millimetres of the viewport's edges, and per world unit.
    const double left_mm = sx0 + vx0 * (sx1 - sx0), right_mm = sx0 + vx1 * (sx1 - sx0);
    const double low_mm = sy0 + vy0 * (sy1 - sy0), high_mm = sy0 + vy1 * (sy1 - sy0);
    const double per_x = (right_mm - left_mm) / (w.xhi - w.xlo);
    const double per_y = (high_mm - low_mm) / (w.yhi - w.ylo);
    const double px = left_mm + (x - w.xlo) * per_x, py = low_mm + (y - w.ylo) * per_y;
    // PLplot's height is about a capital's; the labels' digits and letters
    // are about as wide on average.
    const double len = double(text.size()) * height * 0.95, gap = height * 0.9;
    // Right of the mark, else left of it; above it (below for the low end),
    // else on the other side: the first place that covers no other label
    // and no other mark.
    for (int side = 0; side < 4; ++side) {
        const bool to_left = side & 1, under = below != bool(side & 2);
        box b;
        b.x0 = to_left ? px - gap - len : px + gap;
        if (!to_left && b.x0 + len > right_mm - gap)
            b.x0 = px - gap - len;
        b.x0 = std::max(b.x0, left_mm + gap);
        b.x1 = b.x0 + len;
        b.y0 = under ? py - gap - height * 1.2 : py + gap * 0.5;
        b.y0 = std::max(low_mm + gap * 0.5, std::min(high_mm - gap * 0.5 - height * 1.2, b.y0));
        b.y1 = b.y0 + height * 1.2;
        bool free = true;
        for (const box& o : placed) {
            const bool own_mark = o.x0 <= px && px <= o.x1 && o.y0 <= py && py <= o.y1;
            if (!own_mark && b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1)
                free = false;
        }
        if (!free)
            continue;
        placed.push_back(b);
        plptex(w.xlo + (b.x0 - left_mm) / per_x, w.ylo + ((b.y0 + b.y1) / 2 - low_mm) / per_y, 1.0,
               0.0, 0.0, text.c_str());
        return;
    }
}

// Keeps the labels to come off the marker at (x, y), of the given size in
// letter heights.
void reserve_marker(const window& w, double x, double y, double size)
{
    PLFLT vx0, vx1, vy0, vy1, sx0, sx1, sy0, sy1, def, height;
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    plgspa(&sx0, &sx1, &sy0, &sy1);
    plgchr(&def, &height);
    const double left_mm = sx0 + vx0 * (sx1 - sx0), right_mm = sx0 + vx1 * (sx1 - sx0);
    const double low_mm = sy0 + vy0 * (sy1 - sy0), high_mm = sy0 + vy1 * (sy1 - sy0);
    const double px = left_mm + (x - w.xlo) * (right_mm - left_mm) / (w.xhi - w.xlo);
    const double py = low_mm + (y - w.ylo) * (high_mm - low_mm) / (w.yhi - w.ylo);
    const double r = def * size * 0.6;
    placed.push_back({px - r, px + r, py - r, py + r});
}

void mark(const std::vector<plot_mark>& marks, colour c, int symbol, double size, const window& w,
          bool below, const char* name, const plot_mark* skip = nullptr)
{
    size_t count = std::min(marks.size(), max_marked);
    if (!count)
        return;
    std::vector<PLFLT> x(count), y(count);
    for (size_t i = 0; i < count; ++i) {
        x[i] = marks[i].n;
        y[i] = marks[i].score;
    }
    plcol0(c);
    plssym(0.0, size);
    plpoin(PLINT(count), x.data(), y.data(), symbol);
    plschr(0.0, 0.62);
    for (size_t i = 0; i < std::min(count, max_labelled); ++i) {
        // A ranked exponent that is also the best is labelled once, as best.
        if (skip && marks[i].n == skip->n)
            continue;
        std::string t =
            std::string(name) + std::to_string(marks[i].n) + ": " + fixed(marks[i].score, 6);
        label(w, x[i], y[i], below, t);
    }
}

void draw_scores(const plot_input& in, double predicted, const window& w)
{
    plvpor(left, right, top_lo, top_hi);
    plwind(w.xlo, w.xhi, w.ylo, w.yhi);
    plcol0(c_grid);
    plwidth(0.5);
    plbox("g", 0, 0, "g", 0, 0);
    plwidth(1.0);
    plcol0(c_ink);
    plschr(0.0, 0.75);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    pllab("n", "score (%)", "");

    // One column of the picture per pixel of the panel: where exponents
    // outnumber them, each column's range stands for its exponents.
    const uint32_t ncols = uint32_t(page_w * (right - left));
    plcol0(c_points);
    if (in.rows.size() <= ncols) {
        std::vector<PLFLT> x, y;
        for (const plot_row& r : in.rows) {
            x.push_back(r.n);
            y.push_back(r.score);
        }
        plssym(0.0, 0.5);
        if (!x.empty())
            plpoin(PLINT(x.size()), x.data(), y.data(), 17);
    } else {
        // The columns over the rows' own n range, as many as the pixels
        // that range covers in the window.
        const uint32_t nfirst = in.rows.front().n, nlast = in.rows.back().n;
        const double covered = (double(nlast) - nfirst + 1) / (w.xhi - w.xlo);
        const uint32_t ndata = std::max<uint32_t>(1, uint32_t(ncols * std::min(1.0, covered)));
        const double pixel = (w.yhi - w.ylo) / (page_h * (top_hi - top_lo));
        plwidth(1.0);
        for (const plot_column& c : plot_columns(in.rows, nfirst, nlast, ndata)) {
            double x = 0.5 * (double(c.nlo) + double(c.nhi));
            double lo = c.low, hi = c.high;
            if (hi - lo < pixel) {
                lo -= pixel / 2;
                hi += pixel / 2;
            }
            pljoin(x, lo, x, hi);
        }
    }

    plcol0(c_predict);
    pllsty(2);
    plwidth(1.5);
    pljoin(w.xlo, predicted, w.xhi, predicted);
    pllsty(1);
    plwidth(1.0);

    // The extremes first: their labels win where labels would collide.
    // No label covers another's mark.
    placed.clear();
    plschr(0.0, 0.62);
    if (!in.rows.empty()) {
        reserve_marker(w, in.best.n, in.best.score, 1.3);
        reserve_marker(w, in.worst.n, in.worst.score, 1.3);
    }
    for (const std::vector<plot_mark>* ranked : {&in.top, &in.bottom})
        for (size_t i = 0; i < std::min(ranked->size(), max_labelled); ++i)
            reserve_marker(w, (*ranked)[i].n, (*ranked)[i].score, 1.0);
    if (!in.rows.empty()) {
        mark({in.best}, c_best, 6, 1.3, w, false, "best ");
        mark({in.worst}, c_worst, 6, 1.3, w, true, "worst ");
    }
    mark(in.top, c_top, 4, 1.0, w, false, "top ", in.rows.empty() ? nullptr : &in.best);
    mark(in.bottom, c_bottom, 4, 1.0, w, true, "bottom ", in.rows.empty() ? nullptr : &in.worst);
}

void draw_histogram(const plot_input& in, double predicted, const window& scores)
{
    const plot_histogram h = plot_bins(in.rows, max_bins);
    const double ncand = candidate_count(in.sp);
    auto edge = [&](uint64_t count) { return 100.0 * (double(count) - 0.5) / ncand; };
    double xlo = scores.ylo, xhi = scores.yhi;
    // Heights as shares of the exponents: short labels for any count.
    const double total = double(std::max<size_t>(1, in.rows.size()));
    double most = 1.0;
    for (uint64_t b : h.bins)
        most = std::max(most, 100.0 * double(b) / total);
    if (!h.bins.empty()) {
        xlo = std::min(xlo, edge(h.first));
        xhi = std::max(xhi, edge(uint64_t(h.first) + uint64_t(h.width) * h.bins.size()));
    }
    // Scores lie within 0 to 100, and so does the axis: a bin of a few
    // candidates would reach far past either end.
    xlo = std::max(xlo, 0.0);
    xhi = std::min(xhi, 100.0);
    if (xhi <= xlo) {
        xlo = std::max(0.0, std::min(xlo, 99.0));
        xhi = xlo + 1.0;
    }
    plvpor(left, right, hist_lo, hist_hi);
    plwind(xlo, xhi, 0.0, most * 1.12);
    plcol0(c_grid);
    plwidth(0.5);
    plbox("", 0, 0, "g", 0, 0);
    plwidth(1.0);
    for (size_t i = 0; i < h.bins.size(); ++i) {
        if (!h.bins[i])
            continue;
        uint64_t from = uint64_t(h.first) + uint64_t(h.width) * i;
        PLFLT x[4] = {edge(from), edge(from), edge(from + h.width), edge(from + h.width)};
        const double share = 100.0 * double(h.bins[i]) / total;
        PLFLT y[4] = {0.0, share, share, 0.0};
        plcol0(c_bars);
        plfill(4, x, y);
        plcol0(c_points);
        plline(4, x, y);
    }
    plcol0(c_ink);
    plschr(0.0, 0.75);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    pllab("score (%)", "exponents (%)", "");
    plcol0(c_predict);
    pllsty(2);
    plwidth(1.5);
    pljoin(predicted, 0.0, predicted, most * 1.12);
    pllsty(1);
    plwidth(1.0);
}

void draw_page(const plot_input& in)
{
    const double predicted = expected_share(in.sp.pmax, in.sp.form);
    window w;
    if (in.rows.empty()) {
        w.xlo = in.sp.nmin;
        w.xhi = std::max(in.sp.nmin, in.sp.nmax);
        w.ylo = w.yhi = predicted;
    } else {
        // A partial picture spans the exponents done, where it has its
        // points; a whole one spans the run.
        w.xlo = in.rows.front().n;
        w.xhi = in.partial ? in.rows.back().n : std::max(in.rows.back().n, in.sp.nmax);
        w.ylo = w.yhi = predicted;
        for (const plot_row& r : in.rows) {
            w.ylo = std::min(w.ylo, r.score);
            w.yhi = std::max(w.yhi, r.score);
        }
    }
    // Room for the extremes' rings inside the frame, at either end of n; the
    // score axis stays near 0 to 100, with just that room beyond.
    widen(w.xlo, w.xhi, 0.03, 0.5);
    const double ylo = w.ylo, yhi = w.yhi;
    widen(w.ylo, w.yhi, 0.08, 1.0);
    const double room = 0.06 * (w.yhi - w.ylo);
    w.ylo = std::max(w.ylo, std::min(ylo, 0.0) - room);
    w.yhi = std::min(w.yhi, std::max(yhi, 100.0) + room);

    pladv(0);
    plcol0(c_ink);
    plvpor(left, right, top_lo, top_hi);
    // A long title (a pair form, a deep depth) in smaller letters, so that
    // it stays on the page.
    // A title too long for one line (a pair form, wide ranges, a deep
    // depth) goes on two, broken after the k range.
    const std::string title = plot_title(in);
    auto letters = [](const std::string& t) {
        size_t count = 0;
        for (char ch : t)
            count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        return count;
    };
    const size_t one_line = 96;
    size_t cut = title.find(", sieved");
    if (letters(title) <= one_line || cut == std::string::npos) {
        const double scale = 0.8 * std::min(1.0, double(one_line) / double(letters(title)));
        plschr(0.0, scale);
        // The distance counts in letter heights: the same place for any size.
        plmtex("t", 4.6 * 0.8 / scale, 0.5, 0.5, title.c_str());
    } else {
        const std::string first = title.substr(0, cut + 1), second = title.substr(cut + 2);
        const double scale =
            0.8 *
            std::min(1.0, double(one_line) / double(std::max(letters(first), letters(second))));
        plschr(0.0, scale);
        plmtex("t", 5.9 * 0.8 / scale, 0.5, 0.5, first.c_str());
        plmtex("t", 4.6 * 0.8 / scale, 0.5, 0.5, second.c_str());
    }
    plschr(0.0, 0.68);
    plcol0(in.partial ? c_predict : c_ink);
    plmtex("t", 3.2, 0.5, 0.5, plot_subtitle(in).c_str());
    plcol0(c_predict);
    plschr(0.0, 0.6);
    const unsigned c = classes_per_prime(in.sp.form);
    std::string what = "dashed: the predicted share 100\u00b7\u220f(1\u2212" + std::to_string(c) +
                       "/p) over the odd primes p \u2264 " + std::to_string(in.sp.pmax) + ", " +
                       fixed(predicted, 6) + " %";
    plmtex("t", 0.8, 0.0, 0.0, what.c_str());
    draw_scores(in, predicted, w);
    draw_histogram(in, predicted, w);
}

}  // namespace

bool plot_can_draw(plot_format format, std::string& why)
{
    if (!load_plplot(why))
        return false;
    const char* want = device_of(format);
    // PLplot lists the drivers it finds installed; more than 64 is unlikely.
    const char* menus[64];
    const char* names[64];
    const char** menu_list = menus;
    const char** name_list = names;
    int count = 64;
    plgDevs(&menu_list, &name_list, &count);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(name_list[i], want) == 0)
            return true;
    why = std::string("this PLplot has no \"") + want +
          "\" driver for the picture (Debian: " + package_of(format) + ")";
    return false;
}

bool draw_plot(const plot_input& in, plot_format format, int fd, const char* tmp, std::string& err)
{
    if (!load_plplot(err))
        return false;
    sink s = {fd, 0};
    cookie_io_functions_t io = {nullptr, sink_write, nullptr, sink_close};
    FILE* stream = fopencookie(&s, "w", io);
    if (!stream) {
        err = std::strerror(errno);
        return false;
    }
    // Should PLplot write anything to standard output it goes to standard
    // error instead: standard output carries the report alone.
    std::fflush(stdout);
    int saved_out = dup(1);
    if (saved_out >= 0)
        dup2(2, 1);
    plplot_error.clear();
    fatal_tmp = tmp;
    plsexit(on_exit);
    plsabort(on_abort);
    plsdev(device_of(format));
    plsfile(stream);  // PLplot closes it in plend
    plspage(0.0, 0.0, page_w, page_h, 0, 0);
    plscolbg(255, 255, 255);
    set_palette();
    plinit();
    // Exponents up to 2^32 as whole numbers, and small scores as decimals:
    // no scale factor for either.
    plsxax(11, 0);
    plsyax(10, 0);
    draw_page(in);
    plend();
    fatal_tmp = nullptr;
    std::fflush(stdout);
    if (saved_out >= 0) {
        dup2(saved_out, 1);
        close(saved_out);
    }
    if (s.err) {
        err = std::strerror(s.err);
        return false;
    }
    if (!plplot_error.empty()) {
        err = "PLplot: " + plplot_error;
        return false;
    }
    return true;
}

// Read by LeakSanitizer in a sanitizer build, unused otherwise: fontconfig
// (under the cairo drivers) and libltdl (PLplot's loading of its drivers)
// keep their caches until the process ends, by their design, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libltdl.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// Read by ThreadSanitizer in a sanitizer build: glib, pango and fontconfig
// are not built with it, so it cannot see their own synchronisation.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\nrace:libpangoft2-1.0.so\nrace:libfontconfig.so\n"
           "race:libpango-1.0.so\nrace:libcairo.so\n";
}

}  // namespace quarvel
