// The one mapping from a piece of a run to its exponents and odd k.
#include "cut.h"

#include <algorithm>

#include "score.h"

namespace quarvel {

cut_piece piece_of(const run_cut& cut, const sieve_params& sp, uint64_t u)
{
    uint64_t b = u / cut.nchunks, j = u % cut.nchunks;
    uint64_t first = j * uint64_t(cut.chunk);
    cut_piece pc;
    pc.n0 = uint32_t(sp.nmin + b * cut.block);
    pc.nexp = uint32_t(std::min<uint64_t>(cut.block, cut.nexp - b * cut.block));
    pc.kc = sp.kmin + 2 * first;
    pc.ncand = std::min<uint64_t>(cut.chunk, cut.ncand - first);
    return pc;
}

run_cut whole_run(const sieve_params& sp)
{
    run_cut cut;
    if (sp.nmax < sp.nmin)
        return cut;
    cut.nexp = uint64_t(sp.nmax) - sp.nmin + 1;
    cut.ncand = candidate_count(sp);
    cut.chunk = cut.ncand;
    return cut;
}

}  // namespace quarvel
