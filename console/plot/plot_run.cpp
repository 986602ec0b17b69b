// Filling the picture's record from the report's rows. The scores are the
// report's own and the extremes are kept as the report keeps them
// (update_extremes), so that the labels read as the report's lines do, and
// the ranking is the report's order.
#include "plot_run.h"

#include <algorithm>

#include "quarvel/score.h"

namespace quarvel {

void start_plot_run(plot_run& p, const sieve_params& sp, uint32_t top)
{
    std::lock_guard<std::mutex> lk(p.mx);
    p.in = plot_input();
    p.in.sp = sp;
    p.top = top;
    start_extremes(p.ext, sp.nmin);
    uint64_t count = sp.nmax < sp.nmin ? 0 : uint64_t(sp.nmax) - sp.nmin + 1;
    // Reserved once: no doubling of a large run's rows on the way.
    p.in.rows.reserve(size_t(std::min<uint64_t>(count, plot_max_rows)));
}

void plot_take(plot_run& p, const report_row& w)
{
    std::lock_guard<std::mutex> lk(p.mx);
    update_extremes(p.ext, w.n, w.score);
    p.in.rows.push_back({w.n, w.survivors, w.score.value});
}

// The extreme at exponent n, labelled with that exponent's own score: the
// kept single-precision value can print a hair off the score of its line.
static plot_mark own_score(const plot_run& p, uint32_t n, float kept)
{
    auto at = std::lower_bound(p.in.rows.begin(), p.in.rows.end(), n,
                               [](const plot_row& r, uint32_t v) { return r.n < v; });
    if (at != p.in.rows.end() && at->n == n)
        return {n, at->score};
    return {n, double(kept)};
}

bool finish_plot_run(plot_run& p, bool partial, std::string& err)
{
    std::lock_guard<std::mutex> lk(p.mx);
    p.in.partial = partial;
    p.in.best = own_score(p, p.ext.plus_n, p.ext.plus_score);
    p.in.worst = own_score(p, p.ext.minus_n, p.ext.minus_score);
    p.in.top = plot_ranked(p.in.rows, p.top, true);
    return write_plot(p.in, p.target, err);
}

}  // namespace quarvel
