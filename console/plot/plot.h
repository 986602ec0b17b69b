// The picture of a scan (--plot FILE): the record it is drawn from, the
// checks of FILE before any work starts, and the drawing itself, written to
// a temporary file beside FILE and renamed into place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "quarvel/params.h"

namespace quarvel {

// One reported exponent.
struct plot_row {
    uint32_t n;
    uint64_t survivors;
    double score;  // as the report computes it
};

// An exponent to mark and label with its score as the report shows it.
struct plot_mark {
    uint32_t n;
    double score;
};

// Everything the picture shows. Whatever produced the rows (a scan, a
// resumed report, merged parts) fills it the same way.
struct plot_input {
    sieve_params sp;
    std::vector<plot_row> rows;  // every reported exponent, in increasing n
    plot_mark best = {0, 0};     // the report's final extremes (when rows exist)
    plot_mark worst = {0, 0};
    std::vector<plot_mark> top;  // ranked exponents, first rank first (may be empty)
    std::vector<plot_mark> bottom;
    bool partial = false;  // an interrupted run: the rows are a prefix of nmin..nmax
};

enum plot_format { plot_svg, plot_png, plot_pdf, plot_unknown };

// By the extension of the name, in any letter case.
plot_format plot_format_of(const std::string& path);

// The most exponents a picture takes: the rows of a run cost 16 bytes each
// until the picture is drawn.
constexpr uint64_t plot_max_rows = uint64_t(1) << 26;

// Where the picture goes, found by check_plot_file.
struct plot_target {
    std::string path;  // the file to replace (a symbolic link's target)
    plot_format format = plot_unknown;
    unsigned mode = 0644;  // what a new file gets under the umask
};

// Checks FILE before the scan: a known extension, a build that can draw it,
// an existing folder in which a file can be made, and no folder or special
// file under that name. Returns false with a message naming FILE.
bool check_plot_file(const std::string& file, plot_target& target, std::string& err);

// Refuses a run with more exponents than a picture takes.
bool check_plot_size(const sieve_params& sp, std::string& err);

// Draws the picture into a temporary file beside the target and renames it
// into place; on failure the temporary file is removed, an older picture is
// left as it was, and err says what went wrong.
bool write_plot(const plot_input& in, const plot_target& target, std::string& err);

// Removes the temporary file of a drawing in progress: for an interrupt that
// ends the program in the middle of one.
void drop_pending_plot();

// The lines of text the picture carries (PLplot's escapes aside): the
// title and, for an interrupted run, how far it got.
std::string plot_title(const plot_input& in);
std::string plot_subtitle(const plot_input& in);

// ---- the parts the drawing is made of, kept apart from PLplot ----

// The scores of a stretch of exponents, drawn as one column of the picture.
struct plot_column {
    uint32_t nlo, nhi;  // first and last exponent in it
    double low, high;   // their least and greatest score
};

// The rows grouped into at most ncols columns of equal n width over
// nfirst..nlast; columns without rows are left out.
std::vector<plot_column> plot_columns(const std::vector<plot_row>& rows, uint32_t nfirst,
                                      uint32_t nlast, uint32_t ncols);

// A histogram of the survivor counts: bins of a whole number of counts, at
// most maxbins of them, from the least count seen.
struct plot_histogram {
    uint64_t first = 0;  // the least survivor count seen
    uint64_t width = 1;  // counts per bin
    std::vector<uint64_t> bins;
};

plot_histogram plot_bins(const std::vector<plot_row>& rows, uint32_t maxbins);

// The first min(count, plot_max_ranked) exponents of the ranking, as the
// report ranks them: most survivors first (most), or fewest first, ties by
// the smaller n. The picture marks no more than that.
constexpr uint32_t plot_max_ranked = 100;
std::vector<plot_mark> plot_ranked(const std::vector<plot_row>& rows, uint32_t count, bool most);

// ---- provided by the drawing back end (PLplot, or none) ----

// False, with the reason, when this build cannot draw the format.
bool plot_can_draw(plot_format format, std::string& why);

// Draws the picture to the descriptor fd (not closed). False with the reason
// when a write fails or PLplot reports an error; should PLplot give up
// altogether, tmp is removed and the program ends with status 1.
bool draw_plot(const plot_input& in, plot_format format, int fd, const char* tmp, std::string& err);

}  // namespace quarvel
