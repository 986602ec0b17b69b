// The file is read once, from its start, in large pieces; only the current
// line is kept, so a report of a billion lines costs no more memory than
// one of ten. Every row is checked for its form, its place in the sequence,
// a score this run can give and the best and worst that the rows before it
// leave, by arithmetic on the survivor count; only the first and the last
// row (with the best and worst they name) are sieved again, which ties the
// file to this run's depth, form and k range.
#include "resume.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "quarvel/scan.h"
#include "quarvel/score.h"

namespace quarvel {

namespace {

// Lines longer than this are in no report.
constexpr size_t line_max = 512;

struct file_reader {
    int fd = -1;
    uint64_t offset = 0;  // file offset of buf[0]
    std::string buf;
    size_t pos = 0;
    bool end = false;  // no more bytes (end of file, a NUL, or an error)
    bool nul = false;  // the end came at a NUL byte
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
                end = this->nul = true;
        }
    }
};

// The survivor count whose score prints as text. Text lines show no count;
// the nearest count to the printed share is tried with its neighbours (past
// about 10^8 candidates several counts print alike, and any of them serves).
bool survivors_of(report_state& r, const std::string& text, uint64_t& survivors, bool& exact)
{
    long double share = std::strtold(text.c_str(), nullptr) / 100.0L * (long double)r.ncand;
    long long est = std::llround(share);
    for (long long d : {0LL, -1LL, 1LL, -2LL, 2LL}) {
        long long s = est + d;
        if (s < 0 || uint64_t(s) > r.ncand)
            continue;
        if (score_text(r, uint64_t(s)) == text) {
            survivors = uint64_t(s);
            // The scores grow with the count: the count is the line's own
            // when its neighbours print otherwise.
            exact = (s == 0 || score_text(r, uint64_t(s - 1)) != text) &&
                    (uint64_t(s) == r.ncand || score_text(r, uint64_t(s + 1)) != text);
            return true;
        }
    }
    return false;
}

// Whether the lines after the rows are a ranking as a ranked text run leaves
// it: blank lines, titles, rank lines, and perhaps a cut last line.
bool ranking_follows(file_reader& in, size_t line_max_len)
{
    for (;;) {
        in.fill(line_max_len + 1);
        if (in.pos == in.buf.size())
            return true;
        const char* s = in.buf.data() + in.pos;
        size_t left = in.buf.size() - in.pos;
        const char* nl =
            static_cast<const char*>(std::memchr(s, '\n', std::min(left, line_max_len + 1)));
        if (!nl)
            return left <= line_max_len;
        std::string line(s, size_t(nl - s));
        bool fits = line.empty() || line.compare(0, 4, "Top ") == 0 ||
                    line.compare(0, 7, "Bottom ") == 0 ||
                    (line.size() > 1 && line[0] == ' ' && line[1] >= '0' && line[1] <= '9');
        if (!fits)
            return false;
        in.pos += line.size() + 1;
    }
}

// Whether text, from an empty line on, is the partial ranking that an
// interrupt writes: titles that say so, and their rank lines.
bool partial_ranking(const std::string& text)
{
    if (text.compare(0, 1, "\n") != 0 || text.find(", partial: n = ") == std::string::npos)
        return false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return true;  // a cut last line
        std::string line = text.substr(at, end - at);
        bool fits = line.empty() || line.compare(0, 4, "Top ") == 0 ||
                    line.compare(0, 7, "Bottom ") == 0 ||
                    (line.size() > 1 && line[0] == ' ' && line[1] >= '0' && line[1] <= '9');
        if (!fits)
            return false;
        at = end + 1;
    }
    return true;
}

std::string quoted(uint32_t v, bool csv)
{
    return csv ? std::to_string(v) : std::to_string(int32_t(v));
}

}  // namespace

file_check check_report_file(int fd, const std::string& head, report_state& r, bool any_first,
                             const std::function<void(const report_row&)>& each, unsigned threads)
{
    file_check fc;
    file_reader in;
    in.fd = fd;
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        fc.why = std::string("cannot be read: ") + std::strerror(errno);
        return fc;
    }
    in.fill(head.size());
    if (in.nul && in.buf.find('\n') == std::string::npos) {
        // A power loss leaves NUL bytes after lines that were written; a file
        // that starts with them never held a report.
        fc.line = 1;
        fc.why = "holds NUL bytes before any whole line: not a report";
        return fc;
    }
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
    const bool ranked = r.top.size || r.bottom.size;
    extremes ext;
    start_extremes(ext, r.sp.nmin);
    read_row w;
    for (;;) {
        in.fill(line_max + 1);
        if (in.pos == in.buf.size())
            break;
        const char* s = in.buf.data() + in.pos;
        size_t left = in.buf.size() - in.pos;
        const char* nl =
            static_cast<const char*>(std::memchr(s, '\n', std::min(left, line_max + 1)));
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
        if (!form && len == 0 && ranked && !r.csv && fc.rows > 0) {
            in.pos += 1;
            if (!ranking_follows(in, line_max))
                return refuse("not a report line");
            fc.ranking_after = true;
            break;
        }
        if (!form)
            return refuse(r.csv ? "not a CSV row of a run" : "not a report line");
        if (fc.rows == 0 && any_first) {
            next = w.n;
            start_extremes(ext, w.n);
        }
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
        // The line as this run writes it after the rows before it.
        auto row_after = [&](uint32_t survivors) {
            report_row row = make_row(r, w.n, survivors, ext);
            update_extremes(row.ext, w.n, row.score);
            return row;
        };
        report_row row = row_after(w.survivors);
        std::string again = row_text(r, row);
        bool same = again.size() == len + 1 && again.compare(0, len, s, len) == 0;
        if (!w.exact && (!same || ranked || r.expect) && threads) {
            // Counts that print alike may keep other extremes, rank
            // otherwise or expect otherwise: the exact count decides.
            w.survivors = scan_one(w.n, r.sp, threads);
            w.exact = true;
            row = row_after(w.survivors);
            again = row_text(r, row);
            same = again.size() == len + 1 && again.compare(0, len, s, len) == 0;
        }
        if (!same)
            return refuse("the best and worst are not those that the lines before leave (this "
                          "run writes \"" +
                          again.substr(0, again.size() - 1) + "\")");
        ext = row.ext;
        if (each)
            each(row);
        if (fc.rows == 0) {
            fc.first_n = w.n;
            fc.first = w;
        }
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
    uint64_t surv = scan_one(w.n, r.sp, threads);
    uint64_t best = w.best_n == w.n ? surv : scan_one(w.best_n, r.sp, threads);
    uint64_t worst = w.worst_n == w.n        ? surv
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

// The bytes of fd from offset at on, up to limit of them.
static std::string bytes_from(int fd, uint64_t at, size_t limit)
{
    std::string s;
    char buf[1 << 16];
    while (s.size() < limit) {
        ssize_t got = ::pread(fd, buf, sizeof buf, off_t(at + s.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        s.append(buf, size_t(got));
    }
    return s;
}

resume_plan plan_resume(int fd, const std::string& name, const std::string& head, report_state& r,
                        unsigned threads)
{
    resume_plan p;
    // The kept rows, for the rankings, the expected total and whatever
    // watches the rows (a picture of the run, which takes their survivors).
    // With --expect or a ranking each row needs its own survivors: an
    // exponent whose score fits several counts is scored again above.
    auto keep = [&r](const report_row& w) { keep_row(r, w); };
    file_check fc = check_report_file(fd, head, r, false, keep, threads);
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
        bool done = !fc.head_cut && r.sp.nmax < r.sp.nmin && bytes_from(fd, fc.keep, 1).empty();
        if (done)
            p.status = 0;
        return p;
    }
    extremes ext;
    fc.line = 0;
    for (const read_row* w : {&fc.first, &fc.last}) {
        if (w == &fc.first && fc.rows == 1)
            continue;
        if (!scores_again(r, *w, threads, ext))
            return refuse("n " + quoted(w->n, r.csv) +
                          ": scored again it gives another line: the file is from another run");
    }
    r.ext = ext;
    if (fc.last_n == r.sp.nmax) {
        // Complete: what follows the rows must be this run's own ending, or
        // be dropped to write it again: the start of it, cut; the whole of it
        // and a cut line; a partial ranking that an interrupt left after the
        // last row; a cut line or NUL bytes.
        std::string ending = finish_text(r);
        if (bytes_from(fd, fc.keep, ending.size() + 1) == ending) {
            p.status = 0;
            return p;
        }
        const std::string& had = fc.trailer;
        bool droppable = had.size() <= ending.size() && ending.compare(0, had.size(), had) == 0;
        // The whole ending and a cut line after it.
        droppable = droppable || (had.compare(0, ending.size(), ending) == 0 &&
                                  had.find('\n', ending.size()) == std::string::npos);
        droppable = droppable || partial_ranking(had);
        if (!droppable) {
            size_t i = 0;
            while (i < had.size() && i < ending.size() && had[i] == ending[i])
                ++i;
            fc.line =
                fc.trailer_line + uint64_t(std::count(had.begin(), had.begin() + long(i), '\n'));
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

}  // namespace quarvel
