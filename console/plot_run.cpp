// Filling the picture's record from a scan. The score is the report's own
// (exponent_score), so a labelled score reads as the report line does.
#include "plot_run.h"

#include <algorithm>

#include "score.h"

void start_plot_run(plot_run& p, const sieve_params& sp)
{
    p.in = plot_input();
    p.in.sp = sp;
    uint64_t count = sp.nmax < sp.nmin ? 0 : uint64_t(sp.nmax) - sp.nmin + 1;
    // Reserved once: no doubling on the way, and rows that never move while
    // an interrupt draws them.
    p.in.rows.reserve(size_t(std::min<uint64_t>(count, plot_max_rows)));
}

void plot_take(plot_run& p, uint32_t n, uint32_t survivors)
{
    p.in.rows.push_back({n, survivors, double(exponent_score(survivors, p.in.sp))});
}

bool finish_plot_run(plot_run& p, const report_state& rep, bool partial, std::string& err)
{
    p.in.partial = partial;
    p.in.best = {rep.ext.plus_n, double(rep.ext.plus_score)};
    p.in.worst = {rep.ext.minus_n, double(rep.ext.minus_score)};
    // The report keeps its ranking as a heap until it is written: sort a
    // copy into rank order (more survivors first, then the smaller n).
    std::vector<report_row> ranked = rep.best;
    std::sort(ranked.begin(), ranked.end(), [](const report_row& a, const report_row& b) {
        return a.survivors != b.survivors ? a.survivors > b.survivors : a.n < b.n;
    });
    p.in.top.clear();
    for (const report_row& w : ranked)
        p.in.top.push_back({w.n, double(w.score)});
    return write_plot(p.in, p.target, err);
}
