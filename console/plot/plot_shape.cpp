// What the picture is made of, worked out before PLplot sees it: the texts,
// the columns that stand for many exponents each, and the histogram's bins.
// Kept apart from the drawing so that a build without PLplot tests them too.
#include "plot.h"

#include <algorithm>
#include <cstddef>

namespace quarvel {

// Turns a run's parameters and collected rows into caption strings, score ranges per column,
// survivor counts per bin and a ranked list of marks. The functions share no state and return
// fresh values, so they can be called in any order. The columns and the subtitle's last finished
// exponent rely on rows in increasing n; the bins and the ranking do not.
static std::string range_text(uint64_t lo, uint64_t hi)
{
    return std::to_string(lo) + " to " + std::to_string(hi);
}

std::string plot_title(const plot_input& in)
{
    const sieve_params& sp = in.sp;
    return std::string("Scores of ") + form_row_of(sp.form).title +
           " for odd k = " + range_text(sp.kmin, sp.kmax) + ", sieved by the odd primes up to " +
           std::to_string(sp.pmax);
}

std::string plot_subtitle(const plot_input& in)
{
    uint64_t total = in.sp.nmax < in.sp.nmin ? 0 : uint64_t(in.sp.nmax) - in.sp.nmin + 1;
    std::string s = "n = " + range_text(in.sp.nmin, in.sp.nmax);
    if (!in.partial)
        return s + ", " + std::to_string(total) + " exponents";
    // The range text built above moves to the end, as in "40 of 100 exponents of n = 1 to 100,
    // done to n = 40".
    s = "partial, the run was interrupted: " + std::to_string(in.rows.size()) + " of " +
        std::to_string(total) + " exponents of " + s;
    if (!in.rows.empty())
        s += ", done to n = " + std::to_string(in.rows.back().n);
    return s;
}

std::vector<plot_column> plot_columns(const std::vector<plot_row>& rows, uint32_t nfirst,
                                      uint32_t nlast, uint32_t ncols)
{
    std::vector<plot_column> cols;
    if (ncols == 0 || nlast < nfirst)
        return cols;
    // In 64 bits, because the full 32-bit range holds 2^32 exponents, which would wrap to 0 and be
    // divided by below.
    const uint64_t span = uint64_t(nlast) - nfirst + 1;
    uint64_t current = 0;
    for (const plot_row& r : rows) {
        if (r.n < nfirst || r.n > nlast)
            continue;
        // Below ncols, since r.n - nfirst is less than span. With n from 1 to 1000 and 100
        // columns, n = 10 gives 900 / 1000 = 0 and n = 11 gives 1000 / 1000 = 1.
        uint64_t col = uint64_t(r.n - nfirst) * ncols / span;
        // The empty test opens the first column even when its number is 0, current's starting
        // value. Columns that no row falls in get no entry.
        if (cols.empty() || col != current) {
            cols.push_back({r.n, r.n, r.score, r.score});
            current = col;
            continue;
        }
        plot_column& c = cols.back();
        c.nhi = r.n;
        c.low = std::min(c.low, r.score);
        c.high = std::max(c.high, r.score);
    }
    return cols;
}

plot_histogram plot_bins(const std::vector<plot_row>& rows, uint32_t maxbins)
{
    plot_histogram h;
    if (rows.empty() || maxbins == 0)
        return h;
    uint64_t lo = rows.front().survivors, hi = lo;
    for (const plot_row& r : rows) {
        lo = std::min(lo, r.survivors);
        hi = std::max(hi, r.survivors);
    }
    const uint64_t counts = hi - lo + 1;
    h.first = lo;
    // Both divisions round up, so the bins cover hi and number at most maxbins. Survivors 10 to 34
    // with maxbins 10 make 25 counts, width 3 and 9 bins; 34 lands in bin 8, the last.
    h.width = (counts + maxbins - 1) / maxbins;
    h.bins.assign(size_t((counts + h.width - 1) / h.width), 0);
    for (const plot_row& r : rows)
        ++h.bins[(r.survivors - lo) / h.width];
    return h;
}

std::vector<plot_mark> plot_ranked(const std::vector<plot_row>& rows, uint32_t count, bool most)
{
    std::vector<plot_mark> marks;
    size_t take = std::min<size_t>(std::min(count, plot_max_ranked), rows.size());
    if (!take)
        return marks;
    std::vector<const plot_row*> order;
    order.reserve(rows.size());
    for (const plot_row& r : rows)
        order.push_back(&r);
    // Only the first take places are put in order. Equal survivors go by smaller n, as
    // partial_sort keeps no order among ties.
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(take), order.end(),
                      [most](const plot_row* a, const plot_row* b) {
                          if (a->survivors != b->survivors)
                              return most ? a->survivors > b->survivors
                                          : a->survivors < b->survivors;
                          return a->n < b->n;
                      });
    for (size_t i = 0; i < take; ++i)
        marks.push_back({order[i]->n, order[i]->score});
    return marks;
}

}  // namespace quarvel
