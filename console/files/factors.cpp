// The run's factor file: see factors.h.
#include "factors.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "partfile.h"
#include "quarvel/factors.h"
#include "quarvel/huge_pages.h"
#include "quarvel/scan.h"
#include "terms_write.h"

namespace quarvel {

namespace {

void fail(factors_run& f, const std::string& why)
{
    if (f.failed)
        return;
    f.failed = true;
    f.err = "quarvel: --factors: \"" + f.target.path + "\" was not written: " + why;
}

uint64_t candidates(const sieve_params& sp)
{
    return sp.kmax < sp.kmin ? 0 : (uint64_t(sp.kmax) - sp.kmin) / 2 + 1;
}

// The text of one exponent's lines around k, for either number of the
// form: what comes between " | " and k, and what follows k to the line's
// end. Made once per exponent, it spares each line the digits of n.
struct line_frame {
    char head[2][4] = {};
    char tail[2][32] = {};
    uint8_t head_len[2] = {}, tail_len[2] = {};
};

line_frame frame_of(sieve_form form, uint32_t n)
{
    line_frame fr;
    for (int which = 0; which < 2; ++which) {
        const bool doubled = form == form_sg && which;
        const bool plus = form == form_plus || (form == form_twin && which);
        if (doubled) {
            std::memcpy(fr.head[which], "2*(", 3);
            fr.head_len[which] = 3;
        }
        char* at = fr.tail[which];
        std::memcpy(at, "*2^", 3);
        at = put_digits(at + 3, n);
        std::memcpy(at, plus ? "+1" : "-1", 2);
        at += 2;
        if (doubled) {
            std::memcpy(at, ")+1", 3);
            at += 3;
        }
        *at++ = '\n';
        fr.tail_len[which] = uint8_t(at - fr.tail[which]);
    }
    return fr;
}

// One line: p, and the number p divides. At most 65 bytes, and the pieces
// are copied whole (the tail's 32 bytes from at most 46 on): a buffer of
// 96 holds it.
constexpr size_t line_max = 96;

char* put_line(char* at, const line_frame& fr, const factor_line& l)
{
    at = put_digits(at, l.p);
    std::memcpy(at, " | ", 3);
    at += 3;
    std::memcpy(at, fr.head[l.which], 4);
    at = put_digits(at + fr.head_len[l.which], l.k);
    std::memcpy(at, fr.tail[l.which], 32);
    return at + fr.tail_len[l.which];
}

bool close_into(factors_run& f)
{
    const bool written = !f.failed;
    const std::string why = close_temp_into(f.fd, f.tmp, f.target.path, written, true);
    f.fd = -1;
    if (!written || !why.empty()) {
        fail(f, why);
        return false;
    }
    // A partial file that an interrupt made one with the target is not
    // moved by the rename: its own name goes.
    if (!f.part.empty())
        unlink(f.part.c_str());
    return true;
}

}  // namespace

bool check_factors(factors_run& f, const std::string& name, std::string& err)
{
    f.on = check_new_file("--factors", name, f.target, err);
    return f.on;
}

void start_factors(factors_run& f)
{
    if (!f.start)
        f.stride = (candidates(f.sp) + 64) / 64;
    if (!f.part.empty()) {
        f.tmp = f.part;
        f.fd = open_part(f.part, f.carry, f.carry_len, f.target.mode);
        if (f.fd < 0) {
            fail(f, "cannot write its partial file " + f.part + ": " + std::strerror(errno));
            return;
        }
        f.base = f.reported = f.carry ? f.carry_len : 0;
        writer_open(f.out, f.fd, "");
        return;
    }
    f.fd = make_temp_beside(f.target.path, f.tmp);
    if (f.fd < 0) {
        fail(f, std::string("cannot make a temporary file beside it: ") + std::strerror(errno));
        return;
    }
    (void)fchmod(f.fd, mode_t(f.target.mode));
    // On a single core, the kernel's filling of fresh cache pages (W1: 96
    // MB of them) takes that core from the sieve, at a cost that swings
    // with the host: the file, written once and not read back by the run,
    // goes past the page cache, and a few pieces queued keep the disk busy
    // (more would be fresh memory only). With cores to spare, the writing
    // thread fills the cache beside the line maker, sooner than the disk
    // takes direct writes one after the other.
    const bool one_core = usable_cores() == 1;
    if (one_core)
        f.out.queue_most = uint64_t(6) << 20;
    writer_open(f.out, f.fd, f.target.path, one_core);
}

namespace {

// Exponent n's row, made if need be.
uint64_t* row_of(factors_run& f, uint32_t n)
{
    if (f.nrows == 0)
        f.n_first = n;
    // Grown once for all the rows up to n: row by row, a block's rows
    // would be copied to a new place again and again.
    if (f.n_first + f.nrows <= n) {
        f.nrows = n - f.n_first + 1;
        if (f.rows.capacity() < f.nrows * f.stride) {
            f.rows.reserve(f.nrows * f.stride);
            ask_huge_pages(f.rows.data(), f.rows.capacity() * sizeof(uint64_t));
        }
        f.rows.resize(f.nrows * f.stride, 0);
        f.hinted.resize(f.nrows, 0);
    }
    return f.rows.data() + (n - f.n_first) * f.stride;
}

}  // namespace

void factors_hints(factors_run& f, uint32_t n0, uint32_t nexp, uint64_t kc,
                   std::vector<factor_hint>& hints, uint64_t from, uint64_t to)
{
    if (f.failed || nexp == 0)
        return;
    row_of(f, n0);
    row_of(f, n0 + nexp - 1);
    for (uint32_t e = 0; e < nexp; ++e)
        f.hinted[n0 + e - f.n_first] = 1;
    f.hints_from = std::max(f.hints_from, from);
    f.hints_to = std::min(f.hints_to, to);
    // Taken as they are, counted from n = 0 and kmin.
    const uint32_t at = uint32_t((kc - f.sp.kmin) / 2);
    if (hints.empty())
        return;
    for (factor_hint& h : hints)
        h.i += starts_exponent(h) ? n0 : at;
    f.hints.emplace_back();
    f.hints.back().swap(hints);
}

void factors_piece(factors_run& f, uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t ncand)
{
    if (f.failed)
        return;
    uint64_t* row = row_of(f, n);
    const uint64_t at = (kc - f.sp.kmin) / 2;
    const uint32_t shift = uint32_t(at % 64);
    for (uint64_t w = 0; w < (ncand + 63) / 64; ++w) {
        uint64_t v = bits[w];
        if (ncand - 64 * w < 64)
            v &= (uint64_t(1) << (ncand - 64 * w)) - 1;
        uint64_t* to = row + at / 64 + w;
        to[0] |= v << shift;
        if (shift && v >> (64 - shift))
            to[1] |= v >> (64 - shift);
    }
}

namespace {

// The lines of the exponents up to n_last, handed to the writing thread.
void make_lines(factors_run& f, uint32_t n_last)
{
    if (f.failed || f.nrows == 0 || n_last < f.n_first)
        return;
    const uint32_t count = std::min<uint32_t>(f.nrows, n_last - f.n_first + 1);
    factor_batch b;
    b.n0 = f.n_first;
    b.nexp = count;
    b.kc = f.sp.kmin;
    b.ncand = candidates(f.sp);
    b.form = f.sp.form;
    b.plo = f.plo;
    b.pmax = f.sp.pmax;
    b.final_rows = f.rows.data();
    b.lower_rows = f.start ? f.start + (f.n_first - f.sp.nmin) * f.stride : nullptr;
    b.stride = f.stride;
    // The hints of these exponents, counted from the first; they count only
    // where every exponent had its pieces' hints.
    // A run is a region's, within one block of exponents.
    const uint32_t n_end = f.n_first + count;
    // (Each run starts with its first exponent.)
    auto later = std::partition(f.hints.begin(), f.hints.end(),
                                [&](const std::vector<factor_hint>& r) { return r[0].i < n_end; });
    for (auto r = f.hints.begin(); r != later; ++r)
        for (factor_hint& h : *r)
            if (starts_exponent(h))
                h.i -= f.n_first;
    const size_t nmine = size_t(later - f.hints.begin());
    if (std::all_of(f.hinted.begin(), f.hinted.begin() + count, [](uint8_t h) { return h; }) &&
        f.hints_to != ~uint64_t(0)) {
        b.hint_runs = f.hints.data();
        b.nruns = nmine;
        b.hints_from = f.hints_from;
        b.hints_to = f.hints_to;
    }
    // The text goes to the writer a megabyte at a time: it is written
    // while the next lines are made. The lines are made straight into the
    // piece, as many at a time as surely fit.
    constexpr size_t piece_bytes = size_t(1) << 20;
    std::string text;
    size_t used = 0;
    auto new_piece = [&] {
        // A piece written before comes back with its bytes, which the
        // lines then write over: it is grown only as far as the lines need
        // it, so that no byte is filled twice (a run of few lines makes a
        // small piece) and one that comes back whole is not filled at all.
        text = writer_room(f.out);
        text.reserve(piece_bytes + line_max);
        used = 0;
    };
    new_piece();
    const sieve_form form = f.sp.form;
    find_factors(b, f.threads, [&](const factor_line* lines, size_t count) {
        const line_frame fr = frame_of(form, lines[0].n);
        while (count) {
            if (used >= piece_bytes) {
                text.resize(used);
                writer_put(f.out, std::move(text));
                new_piece();
            }
            const size_t fit = std::min(count, (piece_bytes + line_max - used) / line_max);
            if (text.size() < used + fit * line_max)
                text.resize(used + fit * line_max);
            char* at = &text[used];
            for (size_t l = 0; l < fit; ++l)
                at = put_line(at, fr, lines[l]);
            used = size_t(at - text.data());
            lines += fit;
            count -= fit;
        }
    });
    text.resize(used);
    writer_put(f.out, std::move(text));
    f.rows.erase(f.rows.begin(), f.rows.begin() + std::ptrdiff_t(count * f.stride));
    f.hinted.erase(f.hinted.begin(), f.hinted.begin() + count);
    f.hints.erase(f.hints.begin(), f.hints.begin() + std::ptrdiff_t(nmine));
    // What the hints cover is told again with the next exponents' (a run
    // in passes for its checkpoints tells more primes than one without).
    f.nrows -= count;
    f.n_first += count;
    if (f.nrows == 0) {
        f.hints_from = 0;
        f.hints_to = ~uint64_t(0);
    }
}

}  // namespace

void factors_prepare(factors_run& f, uint32_t n_last)
{
    make_lines(f, n_last);
}

void factors_reported(factors_run& f)
{
    if (f.fd < 0)
        return;
    // A state saved beside a partial file names its length: the lines
    // counted must be in it by then.
    if (!f.part.empty())
        writer_drain(f.out);
    f.reported = f.base + writer_queued(f.out);
}

void factors_interrupted(factors_run& f)
{
    if (f.fd < 0)
        return;
    // The lines being made belong to the scan's thread; the file gets all
    // that counts, and no more.
    const int err = writer_halt(f.out, f.reported - f.base);
    if (f.failed || err || ftruncate(f.fd, off_t(f.reported)) != 0) {
        close(f.fd);
        f.fd = -1;
        unlink(f.tmp.c_str());
        return;
    }
    if (f.part.empty()) {
        close_into(f);
        return;
    }
    (void)fsync(f.fd);
    close(f.fd);
    f.fd = -1;
    if (!place_part(f.part, f.target.path))
        fail(f, std::string("cannot put it into place: ") + std::strerror(errno));
}

bool finish_factors(factors_run& f, std::string& err)
{
    if (f.fd >= 0) {
        make_lines(f, ~uint32_t(0));
        factors_reported(f);
        if (const int err = writer_close(f.out))
            fail(f, std::strerror(err));
        close_into(f);
    }
    err = f.err;
    return !f.failed;
}

}  // namespace quarvel
