// Units are sized by work, counted as the scan counts it: about one unit per
// candidate and exponent, a step per prime and exponent, and a start per
// prime that every unit pays once (deep primes make that start the larger
// part, so their units hold many exponents). Many units per rank, so that
// ranks finishing at different times leave little idle at the end and the
// report advances evenly; each large enough that its start, and a rank's
// threads starting and finishing it, are small beside its sieving; and small
// enough that the report lines keep coming, so an interrupt loses little.
#include "units.h"

#include <algorithm>
#include <cmath>

#include "tuning.h"

namespace quarvel {

run_cut plan_units(const sieve_params& sp, unsigned ranks, unsigned threads)
{
    run_cut pl = whole_run(sp);
    if (pl.nexp == 0)
        return pl;
    ranks = std::max(1u, ranks);
    threads = std::max(1u, threads);
    // The primes up to pmax, about pmax / ln pmax.
    const double nprimes = sp.pmax < 3 ? 1.0 : double(sp.pmax) / std::log(double(sp.pmax));
    const work_model wm = work_of(pl.ncand, nprimes);
    const double per_exp = wm.per_exp;
    const double start = wm.start;
    const double total = double(pl.nexp) * per_exp;
    // At least piece_starts starts' worth of sieving in a unit.
    const double least =
        std::max(double(uint64_t(threads) * tune::unit_least_work), tune::piece_starts * start);
    const double most = std::max(double(uint64_t(threads) * tune::unit_most_work), least);
    const double target = std::min(std::max(total / (tune::units_per_rank * ranks), least), most);

    double b = std::min(std::max(1.0, std::floor(target / per_exp)),
                        std::min(double(pl.nexp), double(tune::unit_exps)));
    pl.block = uint32_t(b);
    pl.nblocks = (pl.nexp + pl.block - 1) / pl.block;
    if (pl.block == 1) {
        // Few long exponents: k pieces, as many as the work asks for and
        // enough for every rank, but none so short that a rank's threads,
        // or the start of every prime, cost more than its sieving.
        double pieces = std::max(std::ceil(per_exp / target),
                                 std::ceil(tune::units_per_rank * ranks / double(pl.nexp)));
        double cap = std::min(double(pl.ncand) / double(uint64_t(threads) * tune::unit_piece_k),
                              double(pl.ncand) / (tune::piece_starts * start));
        pieces = std::max(1.0, std::min(pieces, std::floor(cap)));
        uint64_t c = uint64_t(std::ceil(double(pl.ncand) / pieces));
        c = std::min<uint64_t>((c + 63) / 64 * 64, pl.ncand);
        pl.chunk = c;
        pl.nchunks = (pl.ncand + c - 1) / c;
    }
    return pl;
}

sieve_params unit_params(const sieve_params& sp, const run_cut& pl, uint64_t u)
{
    const cut_piece pc = piece_of(pl, sp, u);
    sieve_params p = sp;
    p.nmin = pc.n0;
    p.nmax = pc.n0 + pc.nexp - 1;
    p.kmin = pc.kc;
    p.kmax = pc.kc + 2 * (pc.ncand - 1);
    return p;
}

}  // namespace quarvel
