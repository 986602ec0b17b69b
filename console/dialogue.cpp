// At a terminal a bad answer is explained and its question asked again, with
// the rest of the typed line dropped; from a file or pipe there is nobody to
// ask, so the first bad answer ends the run before anything is computed. A
// read error ends it in either case: what was typed is not known.
#include "dialogue.h"

#include <cstring>

namespace quarvel {

const char* const question_prompt[q_count] = {" nmin ? ", " nmax ? ", " kmin ? ", " kmax ? ",
                                              " Sieve : how many primes ? (< 1000) "};

bool ask_missing(dialogue_io& io, answers& a, std::string& err)
{
    std::string tok;
    for (int q = 0; q < q_count; ++q) {
        if (a.have[q])
            continue;
        for (;;) {
            io.prompt(io.ctx, question_prompt[q]);
            bool line_done = true;
            if (!next_token(io.src, tok, line_done)) {
                if (source_failed(io.src))
                    err = std::string("quarvel: cannot read standard input: ") +
                          std::strerror(io.src.error(io.src.ctx));
                else
                    err = std::string("quarvel: ") + question_name[q] +
                          ": the input ended before an answer";
                return false;
            }
            uint32_t v = 0;
            std::string why = check_answer(question(q), tok, a, v);
            if (why.empty()) {
                a.v[q] = v;
                a.have[q] = true;
                break;
            }
            std::string line = std::string("quarvel: ") + question_name[q] + ": " + why;
            if (!io.tty) {
                err = line;
                return false;
            }
            io.complain(io.ctx, line);
            if (!line_done)
                drop_line(io.src);
        }
    }
    return true;
}

}  // namespace quarvel
