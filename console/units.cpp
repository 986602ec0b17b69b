// Units are sized by work, counted as for the scan's own blocks (about one
// unit per candidate and exponent, plus a start per prime): many per rank,
// so that ranks finishing at different times leave little idle at the end
// and the report advances evenly; each large enough that a rank's threads
// start and finish it at small cost beside its sieving; and small enough
// that the report lines keep coming, so an interrupt loses little.
#include "units.h"

#include <algorithm>
#include <cmath>

#include "score.h"

unit_plan plan_units(const sieve_params& sp, unsigned ranks, unsigned threads)
{
    unit_plan pl;
    if (sp.nmax < sp.nmin)
        return pl;
    ranks = std::max(1u, ranks);
    threads = std::max(1u, threads);
    pl.nexp = uint64_t(sp.nmax) - sp.nmin + 1;
    pl.ncand = candidate_count(sp);
    // The primes up to pmax, about pmax / ln pmax, each with its start.
    double depth = sp.pmax < 3 ? 1.0 : double(sp.pmax) / std::log(double(sp.pmax));
    const uint64_t per_exp = uint64_t(pl.ncand) + uint64_t(64 * std::min(depth, 1e12));
    const double total = double(pl.nexp) * double(per_exp);
    const uint64_t least = uint64_t(threads) << 27, most = uint64_t(threads) << 31;
    double share = total / (16.0 * ranks);
    uint64_t target = share < double(least) ? least : share > double(most) ? most : uint64_t(share);

    uint64_t b = std::max<uint64_t>(1, target / per_exp);
    b = std::min<uint64_t>(b, std::min<uint64_t>(pl.nexp, 1u << 20));
    pl.block = uint32_t(b);
    pl.nblocks = (pl.nexp + b - 1) / b;
    pl.chunk = pl.ncand;
    pl.nchunks = 1;
    if (b == 1) {
        // Few long exponents: k pieces, as many as the work asks for and
        // enough for every rank, but none so short that a rank's threads
        // spend more time starting than sieving.
        uint64_t pieces = std::max((per_exp + target - 1) / target,
                                   (16 * uint64_t(ranks) + pl.nexp - 1) / pl.nexp);
        pieces = std::min(pieces, std::max<uint64_t>(1, pl.ncand / (uint64_t(threads) << 23)));
        uint64_t c = (uint64_t(pl.ncand) + pieces - 1) / pieces;
        c = std::min<uint64_t>((c + 63) / 64 * 64, pl.ncand);
        pl.chunk = uint32_t(c);
        pl.nchunks = uint32_t((uint64_t(pl.ncand) + c - 1) / c);
    }
    return pl;
}

sieve_params unit_params(const sieve_params& sp, const unit_plan& pl, uint64_t u)
{
    uint64_t b = u / pl.nchunks, j = u % pl.nchunks;
    sieve_params p = sp;
    p.nmin = uint32_t(sp.nmin + b * pl.block);
    p.nmax = uint32_t(p.nmin + std::min<uint64_t>(pl.block, pl.nexp - b * pl.block) - 1);
    uint64_t first = j * uint64_t(pl.chunk);
    uint64_t len = std::min<uint64_t>(pl.chunk, pl.ncand - first);
    p.kmin = uint32_t(sp.kmin + 2 * first);
    p.kmax = uint32_t(p.kmin + 2 * (len - 1));
    return p;
}
