// The run's candidate file: see terms.h. A single file's lines are made
// from the scan's rows by several threads at once once a block's rows are
// all there, and written by a thread of its own while the scan goes on
// (terms_batch.h, text_writer.h); the files of {n} are made by several
// threads too, an exponent each (terms_each.h). What an exponent wrote becomes
// final when the report has taken it, so that an interrupt leaves a file
// that matches the report (the later lines are cut off, the depth in the
// header unchanged).
#include "terms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "interrupt.h"
#include "partfile.h"
#include "quarvel/depth.h"
#include "replaced.h"

namespace quarvel {

namespace {

// Rows of fewer bits than this make their text on the scan's thread alone;
// a piece of rows has at least piece_least_bits, and at most
// piece_most_bits, so that the pieces made ahead of the writer hold a few
// megabytes each however wide the rows.
constexpr uint64_t batch_parallel_bits = uint64_t(1) << 22;
constexpr uint64_t piece_least_bits = uint64_t(1) << 16;
constexpr uint64_t piece_most_bits = uint64_t(1) << 20;

std::string name_for(const terms_run& t, uint32_t n)
{
    std::string out = t.name, num = std::to_string(n);
    for (size_t at = out.find("{n}"); at != std::string::npos;
         at = out.find("{n}", at + num.size()))
        out.replace(at, 3, num);
    return out;
}

void fail(terms_run& t, const std::string& file, const std::string& why)
{
    if (t.failed)
        return;
    t.failed = true;
    t.err = "quarvel: --terms: \"" + file + "\" was not written: " + why;
    t.sink.text.clear();
}

bool open_temp(terms_run& t, const std::string& path)
{
    if (!t.part.empty() && !t.per_n) {
        t.tmp = t.part;
        t.fd = open_part(t.part, t.carry, t.carry_len, t.target.mode);
        if (t.fd < 0) {
            fail(t, path, "cannot write its partial file " + t.part + ": " + std::strerror(errno));
            return false;
        }
        t.written = t.carry ? t.carry_len : 0;
        return true;
    }
    t.fd = make_temp_beside(path, t.tmp);
    if (t.fd < 0) {
        fail(t, path,
             std::string("cannot make a temporary file beside it: ") + std::strerror(errno));
        return false;
    }
    // The mode a new file would get; left at 0600 where that fails.
    (void)fchmod(t.fd, mode_t(t.target.mode));
    t.written = 0;
    return true;
}

// Closes the temporary and renames it to path; false (and the temporary
// gone) on failure.
bool close_into(terms_run& t, const std::string& path, bool sync)
{
    const bool written = !t.failed;
    const std::string why = close_temp_into(t.fd, t.tmp, path, written, sync);
    t.fd = -1;
    t.tmp.clear();
    if (!written || !why.empty()) {
        fail(t, path, why);
        return false;
    }
    // A partial file that an interrupt made one with the target is not
    // moved by the rename: its own name goes.
    if (!t.part.empty())
        unlink(t.part.c_str());
    return true;
}

// Whether every number of the form for k and n is prime, given that the
// smallest lies at most at the depth: such a candidate is kept although the
// sieve, dividing it by itself, has counted it eliminated.
bool all_prime(sieve_form f, uint64_t k, uint32_t n)
{
    const uint64_t base = k << n;
    switch (f) {
    case form_plus: return is_prime_u64(base + 1);
    case form_minus: return is_prime_u64(base - 1);
    case form_twin: return is_prime_u64(base - 1) && is_prime_u64(base + 1);
    default: return is_prime_u64(base - 1) && is_prime_u64(2 * base - 1);
    }
}

// The piece with the candidates equal to a sieving prime put back, or the
// piece itself when it can hold none.
const uint64_t* with_primes(terms_run& t, uint32_t n, uint64_t kc, const uint64_t* bits,
                            uint64_t ncand)
{
    if (n >= 62)
        return bits;
    // The largest k whose smallest number is at most the depth.
    const uint64_t kcap = (t.pmax + 1) >> n;
    if (kc > kcap)
        return bits;
    const uint64_t nw = (ncand + 63) / 64;
    t.copy.assign(bits, bits + nw);
    const uint64_t last = std::min<uint64_t>(ncand, (kcap - kc) / 2 + 1);
    for (uint64_t i = 0; i < last; ++i) {
        if ((t.copy[i / 64] >> (i % 64)) & 1)
            continue;
        const uint64_t k = kc + 2 * i;
        if (t.start) {
            uint64_t at = (k - t.kmin) / 2;
            const uint64_t* row = t.start + (n - t.nmin) * t.start_stride;
            if (!((row[at / 64] >> (at % 64)) & 1) &&
                !std::binary_search(t.held.begin(), t.held.end(), std::make_pair(n, k)))
                continue;
        }
        if (all_prime(t.sink.form, k, n))
            t.copy[i / 64] |= uint64_t(1) << (i % 64);
    }
    return t.copy.data();
}

// {n}: the files of the batch's exponents, made on threads; they go into
// place when their exponents are reported.
void exponent_files(terms_run& t, unsigned threads)
{
    {
        std::lock_guard<std::mutex> lk(io_lock);
        if (t.stopped)
            return;
        t.making = batch_exponents(t.rows, [&t](uint32_t n) { return name_for(t, n); });
    }
    each_use use;
    use.threads = threads;
    use.pool = &t.pool;
    use.mode = t.target.mode;
    use.stopped = &t.stopped;
    make_exponent_files(t.sink, t.rows, t.making, use);
    std::lock_guard<std::mutex> lk(io_lock);
    for (exponent_file& f : t.making) {
        if (!f.why.empty())
            fail(t, f.path, f.why);
        else if (!f.tmp.empty())
            t.done.emplace_back(f.tmp, f.path);
    }
    t.making.clear();
}

}  // namespace

void hold_small(std::vector<uint64_t>& rows, uint64_t stride, const sieve_params& sp,
                uint64_t depth, std::vector<std::pair<uint32_t, uint64_t>>& held)
{
    // Only odd numbers: at n = 0 they are even, and a file keeps exactly
    // those whose odd part has no factor up to its depth. The number 1
    // (k = 1, n = 1) has no prime factor at all and stays.
    const uint64_t sign = sp.form == form_plus ? 1 : 0;  // k*2^n+1, else k*2^n-1 is smallest
    for (uint64_t n = std::max<uint64_t>(sp.nmin, 1); n <= sp.nmax && n < 62; ++n) {
        const uint64_t kcap = (depth + 1 - sign) >> n;  // k*2^n-1+sign <= depth
        uint64_t* row = rows.data() + (n - sp.nmin) * stride;
        for (uint64_t k = sp.kmin; k <= kcap && k <= sp.kmax; k += 2) {
            if ((k << n) - 1 + 2 * sign == 1)
                continue;
            uint64_t i = (k - sp.kmin) / 2;
            if ((row[i / 64] >> (i % 64)) & 1) {
                row[i / 64] &= ~(uint64_t(1) << (i % 64));
                held.emplace_back(uint32_t(n), k);
            }
        }
    }
}

bool check_terms(terms_run& t, const std::string& name, std::string& err)
{
    t.name = name;
    t.per_n = name.find("{n}") != std::string::npos;
    t.on = check_new_file("--terms", t.per_n ? name_for(t, 0) : name, t.target, err);
    return t.on;
}

void start_terms(terms_run& t, bool one_n, uint32_t n)
{
    t.sink.depth = std::to_string(t.pmax);
    t.sink.one_n = one_n || t.per_n;
    if (t.per_n) {
        if (t.threads > 1 && pool_helpers(t.pool) == 0)
            pool_start(t.pool, t.threads - 1);
        return;
    }
    if (!open_temp(t, t.target.path))
        return;
    t.base = t.written;
    if (t.written) {
        // Carried on: the file's start and the lines of the exponents
        // reported before are in it.
        t.sink.headed = true;
    } else {
        terms_file_start(t.sink, n);
    }
    // A partial file may be one with the target: its pages are in use.
    writer_open(t.out, t.fd, t.part.empty() ? t.target.path : std::string());
    t.streaming = true;
    writer_put(t.out, std::move(t.sink.text));
    t.sink.text.clear();
    t.reported = t.base + writer_queued(t.out);
}

void terms_piece(terms_run& t, uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t ncand)
{
    if (t.failed)
        return;
    const bool opens = !t.have_n || n != t.cur_n;
    t.cur_n = n;
    t.have_n = true;
    // The scan's rows are read in place; a copy with primes put back is
    // kept until the text is made.
    bits = with_primes(t, n, kc, bits, ncand);
    if (bits == t.copy.data()) {
        t.owned.push_back(std::move(t.copy));
        t.copy.clear();
        bits = t.owned.back().data();
    }
    t.rows.push_back({n, kc, ncand, bits, opens});
}

void terms_rows_done(terms_run& t)
{
    if (t.rows.empty())
        return;
    uint64_t bits = 0;
    for (const terms_row& r : t.rows)
        bits += r.ncand;
    // Threads for a batch large enough that waking them pays.
    const unsigned threads = bits >= batch_parallel_bits ? t.threads : 1;
    if (t.per_n) {
        exponent_files(t, threads);
    } else if (t.streaming) {
        // Neither fd nor failed is read here: an interrupt may change them
        // meanwhile, and the writer, halted, takes no more. The pieces are
        // a few a thread, so that the threads end together.
        batch_text_use use;
        use.threads = threads;
        use.help = [&t] { writer_help(t.out); };
        use.piece_bits = std::min(piece_most_bits,
                                  std::max(piece_least_bits, bits / (4 * uint64_t(use.threads))));
        use.buffer = [&t] { return writer_buffer(t.out); };
        use.put = [&t](std::string&& text) { writer_put(t.out, std::move(text)); };
        batch_text(t.sink, t.rows, use);
        // The rows that end the run end the file: the writer writes the
        // rest and syncs the file while the scan ends, and the close finds
        // it done. The end of another large batch may be long before the
        // next: its last bytes go to the disk now rather than later.
        const terms_row& last = t.rows.back();
        if (last.n == t.nmax && (last.kc - t.kmin) / 2 + last.ncand == t.ncand)
            writer_sync_soon(t.out);
        else if (threads > 1)
            writer_flush(t.out);
    }
    t.rows.clear();
    t.owned.clear();
}

void terms_reported(terms_run& t)
{
    if (t.per_n) {
        t.have_n = false;
        for (auto& [tmp, path] : t.done) {
            if (!t.failed)
                hold_replaced(path);
            if (!t.failed && rename(tmp.c_str(), path.c_str()) != 0)
                fail(t, path,
                     std::string("cannot rename the temporary file into place: ") +
                         std::strerror(errno));
        }
        for (auto& [tmp, path] : t.done)
            if (t.failed)
                unlink(tmp.c_str());
        t.done.clear();
        return;
    }
    if (t.fd < 0)
        return;
    // A state saved beside a partial file names its length: the lines
    // counted must be in it by then.
    if (!t.part.empty())
        writer_drain(t.out);
    t.reported = t.base + writer_queued(t.out);
}

void terms_interrupted(terms_run& t)
{
    if (t.per_n) {
        // Under io_lock, which the threads making files take to make a
        // temporary: those they have made go, and they make no more.
        t.stopped = true;
        for (auto& [tmp, path] : t.done)
            unlink(tmp.c_str());
        for (const exponent_file& f : t.making)
            if (!f.tmp.empty())
                unlink(f.tmp.c_str());
        return;
    }
    if (t.fd < 0)
        return;
    // The text being made belongs to the scan's thread; the file gets all
    // that counts, and no more.
    const int err = writer_halt(t.out, t.reported - t.base);
    if (t.failed || err || ftruncate(t.fd, off_t(t.reported)) != 0) {
        close(t.fd);
        unlink(t.tmp.c_str());
        return;
    }
    if (t.part.empty()) {
        close_into(t, t.target.path, true);
        return;
    }
    (void)fsync(t.fd);
    close(t.fd);
    t.fd = -1;
    if (!place_part(t.part, t.target.path))
        fail(t, t.target.path, std::string("cannot put it into place: ") + std::strerror(errno));
}

bool finish_terms(terms_run& t, std::string& err)
{
    if (t.per_n) {
        terms_reported(t);
        pool_stop(t.pool);
    } else if (t.fd >= 0) {
        terms_reported(t);
        if (const int err = writer_close(t.out))
            fail(t, t.target.path, std::strerror(err));
        close_into(t, t.target.path, !writer_synced(t.out));
    }
    if (t.fd >= 0) {
        close(t.fd);
        unlink(t.tmp.c_str());
        t.fd = -1;
    }
    err = t.err;
    return !t.failed;
}

}  // namespace quarvel
