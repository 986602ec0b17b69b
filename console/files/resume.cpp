// The file is read once, from its start, in large pieces; only the current
// line is kept, so a report of a billion lines costs no more memory than
// one of ten. Only the last whole row is scored again: every earlier row is
// checked for its form, its place in the sequence and a score this run can
// give, and the last one, with the best and worst it names, must come out
// exactly as this run would write it.
#include "resume.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "quarvel/scan.h"
#include "quarvel/score.h"

namespace {

// Lines longer than this are in no report.
constexpr size_t line_max = 512;

struct file_reader {
    int fd = -1;
    uint64_t offset = 0;   // file offset of buf[0]
    std::string buf;
    size_t pos = 0;
    bool end = false;      // no more bytes (end of file, a NUL, or an error)
    int error = 0;

    // Makes at least want bytes from pos available if the file has them.
    void fill(size_t want)
    {
        while (!end && buf.size() - pos < want) {
            if (pos > 0) {
                offset += pos;
                buf.erase(0, pos);
                pos = 0;
            }
            char tmp[1 << 16];
            ssize_t n = ::read(fd, tmp, sizeof tmp);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                end = true;
                break;
            }
            const char* nul = static_cast<const char*>(std::memchr(tmp, 0, size_t(n)));
            buf.append(tmp, nul ? size_t(nul - tmp) : size_t(n));
            if (nul)
                end = true;
        }
    }
};

// The survivor count whose score prints as text. Text lines show no count;
// the nearest count to the printed share is tried with its neighbours (past
// about 10^8 candidates several counts print alike, and any of them serves).
bool survivors_of(report_state& r, const std::string& text, uint32_t& survivors, bool& exact)
{
    long double share = std::strtold(text.c_str(), nullptr) / 100.0L * r.ncand;
    long long est = std::llround(share);
    for (long long d : {0LL, -1LL, 1LL, -2LL, 2LL}) {
        long long s = est + d;
        if (s < 0 || s > (long long)r.ncand)
            continue;
        if (score_text(r, uint32_t(s)) == text) {
            survivors = uint32_t(s);
            // The scores grow with the count: the count is the line's own
            // when its neighbours print otherwise.
            exact = (s == 0 || score_text(r, uint32_t(s - 1)) != text) &&
                    (s == (long long)r.ncand || score_text(r, uint32_t(s + 1)) != text);
            return true;
        }
    }
    return false;
}

std::string quoted(uint32_t v, bool csv)
{
    return csv ? std::to_string(v) : std::to_string(int32_t(v));
}

}  // namespace

file_check check_report_file(int fd, const std::string& head, report_state& r, bool any_first,
                             const std::function<void(const read_row&)>& each)
{
    file_check fc;
    file_reader in;
    in.fd = fd;
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        fc.why = std::string("cannot be read: ") + std::strerror(errno);
        return fc;
    }
    in.fill(head.size());
    size_t have = std::min(in.buf.size(), head.size());
    if (in.buf.compare(0, have, head, 0, have) != 0) {
        // Name the first line that differs.
        size_t i = 0;
        while (i < have && in.buf[i] == head[i])
            ++i;
        fc.line = 1 + uint64_t(std::count(head.begin(), head.begin() + long(i), '\n'));
        fc.why = r.csv ? "not the CSV header of a run" : "not the header of this run";
        return fc;
    }
    if (have < head.size()) {
        fc.head_cut = true;
        if (in.error)
            fc.why = std::string("cannot be read: ") + std::strerror(in.error);
        return fc;
    }
    in.pos = head.size();
    fc.keep = head.size();
    uint64_t line = uint64_t(std::count(head.begin(), head.end(), '\n'));
    uint32_t next = r.sp.nmin;
    read_row w;
    for (;;) {
        in.fill(line_max + 1);
        if (in.pos == in.buf.size())
            break;
        const char* s = in.buf.data() + in.pos;
        size_t left = in.buf.size() - in.pos;
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', std::min(left, line_max + 1)));
        if (!nl) {
            if (left > line_max) {
                fc.line = line + 1;
                fc.why = "a line too long for a report";
                return fc;
            }
            break;  // the cut last line
        }
        ++line;
        size_t len = size_t(nl - s);
        // A complete text report may end with what follows its rows (a
        // ranking, the expected primes), after an empty line: kept aside.
        if (!r.csv && len == 0 && fc.rows > 0 && fc.last_n == r.sp.nmax) {
            fc.trailer_line = line;
            while (!in.end && fc.trailer.size() <= line_max * 8) {
                fc.trailer.append(in.buf, in.pos, std::string::npos);
                in.pos = in.buf.size();
                in.fill(1);
            }
            fc.trailer.append(in.buf, in.pos, std::string::npos);
            break;
        }
        bool form = r.csv ? parse_csv_row(s, len, w, r.expect) : parse_text_line(s, len, w);
        auto refuse = [&](const std::string& why) {
            fc.line = line;
            fc.why = why;
            return fc;
        };
        if (!form)
            return refuse(r.csv ? "not a CSV row of a run" : "not a report line");
        if (fc.rows == 0 && any_first)
            next = w.n;
        if (w.n != next || (fc.rows > 0 && w.n == r.sp.nmin))
            return refuse("n " + quoted(w.n, r.csv) + " where " + quoted(next, r.csv) +
                          " comes next");
        if (r.sp.nmax < r.sp.nmin || w.n < r.sp.nmin || w.n > r.sp.nmax)
            return refuse("n " + quoted(w.n, r.csv) + " lies outside this run's n range");
        if (w.counts && w.candidates != r.ncand)
            return refuse("candidates " + std::to_string(w.candidates) + " where this run has " +
                          std::to_string(r.ncand));
        w.exact = true;
        bool fits = w.counts ? w.survivors <= r.ncand && score_text(r, w.survivors) == w.score
                             : survivors_of(r, w.score, w.survivors, w.exact);
        if (!fits)
            return refuse("the score " + w.score + " is none that this run gives");
        if (w.counts && r.expect && w.expected != expected_text(r, w.n, w.survivors))
            return refuse("the expected " + w.expected + " is not what this run gives");
        if (each)
            each(w);
        if (fc.rows == 0)
            fc.first_n = w.n;
        fc.last_n = w.n;
        fc.last = w;
        ++fc.rows;
        next = w.n + 1;
        in.pos += len + 1;
        fc.keep = in.offset + in.pos;
    }
    if (in.error)
        fc.why = std::string("cannot be read: ") + std::strerror(in.error);
    return fc;
}

bool scores_again(report_state& r, const read_row& w, unsigned threads, extremes& ext)
{
    for (uint32_t n : {w.best_n, w.worst_n})
        if (n < r.sp.nmin || n > w.n)
            return false;
    // On the run's threads: at depth, scoring one exponent of a wide range
    // again is no small job.
    uint32_t surv = scan_one(w.n, r.sp, threads);
    uint32_t best = w.best_n == w.n ? surv : scan_one(w.best_n, r.sp, threads);
    uint32_t worst = w.worst_n == w.n ? surv
                   : w.worst_n == w.best_n ? best
                                           : scan_one(w.worst_n, r.sp, threads);
    ext = rebuilt_extremes(r, w.best_n, best, w.worst_n, worst);
    std::string line = row_text(r, make_row(r, w.n, surv, ext));
    // The row as the file has it, rebuilt from its parts.
    read_row again;
    bool form = r.csv ? parse_csv_row(line.data(), line.size() - 1, again, r.expect)
                      : parse_text_line(line.data(), line.size() - 1, again);
    return form && again.n == w.n && again.score == w.score && again.best_n == w.best_n &&
           again.best_score == w.best_score && again.worst_n == w.worst_n &&
           again.worst_score == w.worst_score && (!w.counts || again.survivors == w.survivors);
}

resume_plan plan_resume(int fd, const std::string& name, const std::string& head,
                        report_state& r, unsigned threads)
{
    resume_plan p;
    // The kept rows, for whatever watches the rows (a picture of the run,
    // which takes their survivors); the extremes after them are rebuilt
    // below, from the last row.
    // With --expect the total needs each row's own survivors: an exponent
    // whose score fits several counts is scored again.
    auto keep = [&r, threads](const read_row& w) {
        uint32_t surv = r.expect && !w.exact ? scan_one(w.n, r.sp, threads) : w.survivors;
        keep_row(r, make_row(r, w.n, surv, r.ext));
    };
    file_check fc = check_report_file(fd, head, r, false, keep);
    auto refuse = [&](const std::string& why) {
        p.status = 2;
        p.message = "quarvel: --resume: " + name + ": " +
                    (fc.line ? "line " + std::to_string(fc.line) + ": " : std::string()) + why +
                    " (expected a report that this run writes, with the same answers and "
                    "report options, to carry on)";
        return p;
    };
    if (!fc.why.empty())
        return refuse(fc.why);
    if (fc.head_cut || fc.rows == 0) {
        // Nothing of the run's own is in the file yet, or only its header.
        bool done = !fc.head_cut && r.sp.nmax < r.sp.nmin;
        if (done)
            p.status = 0;
        return p;
    }
    extremes ext;
    if (!scores_again(r, fc.last, threads, ext))
        return refuse("n " + quoted(fc.last_n, r.csv) +
                      ": scored again it gives another line: the file is from another run");
    r.ext = ext;
    if (fc.last_n == r.sp.nmax) {
        // Complete: what follows the rows must be this run's own ending (or
        // the start of it, cut: then the ending is written again).
        std::string ending = finish_text(r);
        const std::string& had = fc.trailer;
        if (had == ending) {
            p.status = 0;
            return p;
        }
        if (had.size() > ending.size() || ending.compare(0, had.size(), had) != 0) {
            size_t i = 0;
            while (i < had.size() && i < ending.size() && had[i] == ending[i])
                ++i;
            fc.line = fc.trailer_line + uint64_t(std::count(had.begin(), had.begin() + long(i), '\n'));
            return refuse("not a report line, nor the ending this run writes after its last "
                          "line (its ranking, its expected primes)");
        }
        p.rewrite = false;
        p.keep = fc.keep;
        p.ending_only = true;
        return p;
    }
    p.rewrite = false;
    p.keep = fc.keep;
    p.next_n = fc.last_n + 1;
    return p;
}
