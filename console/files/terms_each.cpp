// The files of {n}: see terms_each.h.
#include "terms_each.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "interrupt.h"
#include "newfile.h"

namespace quarvel {

namespace {

bool any_survivor(const std::vector<terms_row>& rows, const exponent_file& f)
{
    for (size_t r = f.row; r < f.end; ++r)
        for (uint64_t w = 0; w < (rows[r].ncand + 63) / 64; ++w)
            if (rows[r].bits[w])
                return true;
    return false;
}

// 0, or the errno of the write that failed.
int write_text(int fd, const std::string& text)
{
    uint64_t written = 0;
    return write_all(fd, text.data(), text.size(), written);
}

void make_one(const terms_sink& like, const std::vector<terms_row>& rows, exponent_file& f,
              const each_use& use)
{
    if (!any_survivor(rows, f))
        return;
    int fd = -1;
    {
        // An interrupt removes the temporaries it sees, under io_lock.
        std::lock_guard<std::mutex> lk(io_lock);
        if (use.stopped && *use.stopped)
            return;
        fd = make_temp_beside(f.path, f.tmp);
        if (fd < 0) {
            f.why = std::string("cannot make a temporary file beside it: ") + std::strerror(errno);
            f.tmp.clear();
            return;
        }
    }
    // The mode a new file would get; left at 0600 where that fails.
    (void)fchmod(fd, mode_t(use.mode));
    // Each file begins as a file of its one exponent alone: its header,
    // and for ABCD the depth on its block's header.
    terms_sink s;
    s.format = like.format;
    s.form = like.form;
    s.depth = like.depth;
    s.one_n = true;
    terms_file_start(s, f.n);
    int err = write_text(fd, s.text);
    s.text.clear();
    batch_text_use one;
    one.put = [&](std::string&& text) {
        if (!err)
            err = write_text(fd, text);
    };
    const std::vector<terms_row> own(rows.begin() + long(f.row), rows.begin() + long(f.end));
    batch_text(s, own, one);
    if (::close(fd) != 0 && !err)
        err = errno;
    if (err) {
        f.why = std::strerror(err);
        std::lock_guard<std::mutex> lk(io_lock);
        ::unlink(f.tmp.c_str());
        f.tmp.clear();
    }
}

}  // namespace

void make_exponent_files(const terms_sink& like, const std::vector<terms_row>& rows,
                         std::vector<exponent_file>& files, const each_use& use)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();)
            make_one(like, rows, files[i], use);
    };
    const unsigned helpers = use.pool && use.threads > 1 && files.size() > 1
                                 ? unsigned(std::min<size_t>(use.threads - 1, files.size() - 1))
                                 : 0;
    if (helpers)
        pool_run(*use.pool, helpers, work);
    else
        work();
}

}  // namespace quarvel
