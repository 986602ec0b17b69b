// Two passes over the parts: the first checks them all before anything is
// written, the second streams their rows into the report in n order, so
// that memory does not grow with the run. The whole run's best and worst
// come out exact because the report recomputes them from the survivor
// counts; the parts' own best and worst columns are only checked.
#include "merge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "resume.h"

namespace quarvel {

namespace {

const char expected[] = " (expected the CSV parts of this run, from --part or --csv, "
                        "with the same answers)";

std::string span(uint64_t a, uint64_t b)
{
    return a == b ? "n " + std::to_string(a)
                  : "n " + std::to_string(a) + " to " + std::to_string(b);
}

// True when fd starts with the CSV header of the other kind (with the
// expected column where the run has none, or without it where it has).
bool other_header(int fd, bool expect)
{
    const std::string other = expect ? csv_header : csv_header_expect;
    std::string got(other.size(), '\0');
    ssize_t n = ::pread(fd, &got[0], got.size(), 0);
    return n == ssize_t(got.size()) && got == other;
}

}  // namespace

std::vector<merge_part> check_parts(const std::vector<std::string>& paths, report_state& r,
                                    unsigned threads, std::string& err)
{
    std::vector<merge_part> parts;
    for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            err = "quarvel: --merge: cannot open " + path + ": " + std::strerror(errno);
            return {};
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            err = "quarvel: --merge: " + path + " is not a regular file" + expected;
            return {};
        }
        const char* head = r.expect ? csv_header_expect : csv_header;
        file_check fc = check_report_file(fd, head, r, true, nullptr, threads);
        if (fc.line == 1 && other_header(fd, r.expect)) {
            ::close(fd);
            err = "quarvel: --merge: " + path +
                  (r.expect ? ": has no expected column, where this merge is given --expect"
                            : ": has the expected column of --expect, where this merge is not") +
                  " (expected parts all written with --expect, or all without)";
            return {};
        }
        ::close(fd);
        if (fc.why.empty() && fc.head_cut)
            fc.why = "ends inside the CSV header";
        if (!fc.why.empty()) {
            err = "quarvel: --merge: " + path + ": " +
                  (fc.line ? "line " + std::to_string(fc.line) + ": " : std::string()) + fc.why +
                  expected;
            return {};
        }
        if (fc.rows == 0)
            continue;  // an empty share
        // The part's best and worst run within the part.
        report_state own;
        sieve_params sp = r.sp;
        sp.nmin = fc.first_n;
        sp.nmax = fc.last_n;
        start_report(own, sp, true, 0);
        extremes ext;
        for (const read_row* w : {&fc.first, &fc.last}) {
            if (w == &fc.first && fc.rows == 1)
                continue;
            if (!scores_again(own, *w, threads, ext)) {
                err = "quarvel: --merge: " + path + ": n " + std::to_string(w->n) +
                      ": scored again it gives another row: the part is from another run" +
                      expected;
                return {};
            }
        }
        parts.push_back({path, fc.first_n, fc.last_n, fc.rows});
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const merge_part& a, const merge_part& b) { return a.first < b.first; });
    uint64_t next = r.sp.nmin;  // 64 bits: after nmax = 2^32-1 it is 2^32
    const merge_part* prev = nullptr;
    for (const merge_part& p : parts) {
        if (p.first > next) {
            err = "quarvel: --merge: " + span(next, p.first - 1) + " are in no part" + expected;
            return {};
        }
        if (p.first < next) {
            err = "quarvel: --merge: " + span(p.first, std::min<uint64_t>(p.last, next - 1)) +
                  " are in both " + prev->path + " and " + p.path + expected;
            return {};
        }
        next = uint64_t(p.last) + 1;
        prev = &p;
    }
    if (r.sp.nmax >= r.sp.nmin && next <= r.sp.nmax) {
        err = "quarvel: --merge: " + span(next, r.sp.nmax) + " are in no part" + expected;
        return {};
    }
    return parts;
}

bool write_merged(const std::vector<merge_part>& parts, report_state& r, out_buffer& o,
                  std::string& err)
{
    for (const merge_part& p : parts) {
        int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err = "quarvel: --merge: cannot open " + p.path + " again: " + std::strerror(errno);
            return false;
        }
        auto take = [&](const report_row& w) {
            report_exponent(r, w.n, w.survivors, o);
            if (o.text.size() >= (1u << 20))
                out_flush(o);
        };
        file_check fc =
            check_report_file(fd, r.expect ? csv_header_expect : csv_header, r, true, take);
        ::close(fd);
        if (!fc.why.empty() || fc.rows != p.rows || (p.rows && fc.first_n != p.first)) {
            err = "quarvel: --merge: " + p.path + " changed while it was merged";
            return false;
        }
    }
    return true;
}

}  // namespace quarvel
