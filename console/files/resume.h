// Reading a report file back: the header and the whole rows that a cut-off
// run (or one part of a run) left in it, checked against this run, and the
// point from which this run carries it on.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "report.h"
#include "report_read.h"

namespace quarvel {

struct file_check {
    std::string why;        // empty when the file is sound
    uint64_t line = 0;      // the line that why is about
    bool head_cut = false;  // the file ends inside the header
    uint64_t keep = 0;      // bytes up to the end of the last whole row
    uint64_t rows = 0;
    uint32_t first_n = 0, last_n = 0;
    read_row first, last;
    uint64_t trailer_line = 0;   // the line the trailer starts on
    std::string trailer;         // a complete text report: what follows its rows,
                                 // from the empty line on
    bool ranking_after = false;  // the rows are followed by a ranking (maybe cut)
};

// Reads fd from its start. The file must begin with head, the exact header
// text of this run (or end inside it); rows follow from r.sp.nmin on, one by
// one (from whatever n the first row has when any_first), none past
// r.sp.nmax, each with a score that one of this run's survivor counts gives
// (text lines show no count: the count found from the score is set), and
// each exactly the line this run writes after the rows before it: its best
// and worst follow from theirs. A text score that several counts print
// alike (past about 10^8 candidates) is scored again on threads threads
// where the line or a ranking depends on the count. A cut last row, and
// everything from a NUL byte on (what a power loss can leave), are not kept;
// a file with no whole line before its NUL bytes is refused. In a ranked
// text run the rows may be followed by a ranking (ranking_after), read no
// further. Each sound row is handed to each, if set.
file_check check_report_file(int fd, const std::string& head, report_state& r, bool any_first,
                             const std::function<void(const report_row&)>& each,
                             unsigned threads = 1);

// Scores the exponent of row w and the best and worst it names again, on
// threads threads, with r.sp.nmin as the start of the extremes. True when that gives the very
// row; ext is then the extremes after it.
bool scores_again(report_state& r, const read_row& w, unsigned threads, extremes& ext);

// Where a resumed run stands.
struct resume_plan {
    int status = -1;           // -1: go on; else end now with it (0 done, 2 refused)
    bool rewrite = true;       // write the report from its start
    uint64_t keep = 0;         // else keep these bytes of the file
    uint32_t next_n = 0;       // and go on from this exponent
    bool ending_only = false;  // every row is in: only the report's ending is missing
    std::string message;       // for a refusal
};

// Judges the report in fd (named name in messages) against this run, whose
// header text is head. When the run goes on from a kept row, r takes the
// kept rows and the extremes after the last of them. The first and the last
// row are scored again on threads threads. A finished report followed by
// exactly the rankings this run writes needs nothing (status 0); anything
// else after its rows (a cut line, a partial ranking) is cut away.
resume_plan plan_resume(int fd, const std::string& name, const std::string& head, report_state& r,
                        unsigned threads);

}  // namespace quarvel
