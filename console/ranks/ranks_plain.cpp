// The build without MPI: one process, rank 0 of 1.
#include "ranks.h"

namespace quarvel {

int launched_rank()
{
    return 0;
}

int ranks_start(int&, char**&)
{
    return 0;
}

int ranks_count()
{
    return 1;
}

void ranks_share(const rank_job&)
{}

void ranks_scan(const sieve_params& sp, unsigned threads, const scan_hooks& hooks,
                const scan_start* start, units_kept*)
{
    run_scan(sp, threads, hooks, start);
}

void ranks_alone()
{}

int ranks_serve()
{
    return 0;
}

void ranks_end()
{}

}  // namespace quarvel
