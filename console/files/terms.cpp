// The run's candidate file: see terms.h. The lines are made on the thread
// that hands the survivors on and written out in large pieces; what an
// exponent wrote becomes final when the report has taken it, so that an
// interrupt leaves a file that matches the report (the later lines are cut
// off, the depth in the header unchanged).
#include "terms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "interrupt.h"
#include "partfile.h"
#include "quarvel/depth.h"

namespace quarvel {

namespace {

// Text held before it is written: large writes, little memory.
constexpr size_t flush_bytes = size_t(4) << 20;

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

std::string final_name(const terms_run& t)
{
    return t.per_n ? t.cur_path : t.target.path;
}

void write_text(terms_run& t)
{
    if (t.failed || t.fd < 0) {
        t.sink.text.clear();
        return;
    }
    const char* p = t.sink.text.data();
    size_t left = t.sink.text.size();
    while (left) {
        ssize_t n = write(t.fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(t, final_name(t), std::strerror(n < 0 ? errno : EIO));
            return;
        }
        p += n;
        left -= size_t(n);
        t.written += uint64_t(n);
    }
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
    bool ok = !t.failed;
    std::string why;
    if (ok && sync && fsync(t.fd) != 0 && errno != EINVAL) {
        why = std::strerror(errno);
        ok = false;
    }
    if (close(t.fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    t.fd = -1;
    if (ok && rename(t.tmp.c_str(), path.c_str()) != 0) {
        why = std::string("cannot rename the temporary file into place: ") + std::strerror(errno);
        ok = false;
    }
    // A partial file that an interrupt made one with the target is not
    // moved by the rename: its own name goes.
    if (ok && !t.part.empty())
        unlink(t.part.c_str());
    if (!ok) {
        unlink(t.tmp.c_str());
        fail(t, path, why);
    }
    t.tmp.clear();
    return ok;
}

// {n}: the exponent's file is whole; it goes into place once reported.
void end_exponent(terms_run& t)
{
    if (!t.per_n || t.fd < 0)
        return;
    write_text(t);
    if (t.failed) {
        close(t.fd);
        t.fd = -1;
        unlink(t.tmp.c_str());
        return;
    }
    if (close(t.fd) != 0) {
        fail(t, t.cur_path, std::strerror(errno));
        unlink(t.tmp.c_str());
    } else {
        t.done.emplace_back(t.tmp, t.cur_path);
    }
    t.fd = -1;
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

// The text of exponents [from, to) of the batch (by index into starts),
// into out, for a file whose first header is out already when headed.
void make_text(const terms_run& t, const std::vector<size_t>& starts, size_t from, size_t to,
               bool headed, std::string& out)
{
    terms_sink s;
    s.format = t.sink.format;
    s.form = t.sink.form;
    s.depth = t.sink.depth;
    s.one_n = t.sink.one_n;
    s.headed = headed;
    // Room for the lines at once: a line is a dozen bytes or so.
    uint64_t count = 0;
    for (size_t p = starts[from]; p < starts[to]; ++p) {
        const terms_run::piece& pc = t.batch[p];
        const uint64_t* bits = t.batch_bits.data() + pc.at;
        for (uint64_t w = 0; w < (pc.ncand + 63) / 64; ++w)
            count += uint64_t(__builtin_popcountll(bits[w]));
    }
    s.text.reserve(count * (s.format == terms_abcd ? 8 : 16) + 256);
    for (size_t e = from; e < to; ++e) {
        terms_new_exponent(s);
        for (size_t p = starts[e]; p < starts[e + 1]; ++p) {
            const terms_run::piece& pc = t.batch[p];
            const uint64_t* bits = t.batch_bits.data() + pc.at;
            const uint64_t nw = (pc.ncand + 63) / 64;
            for (uint64_t w = 0; w < nw; ++w)
                for (uint64_t word = bits[w]; word; word &= word - 1)
                    terms_put(s, pc.n, pc.kc + 2 * (64 * w + uint64_t(__builtin_ctzll(word))));
        }
    }
    out = std::move(s.text);
}

// The batch's text, exponents shared among the threads by their k.
void make_batch(terms_run& t)
{
    if (t.batch.empty())
        return;
    std::vector<size_t> starts;  // each exponent's first piece, and the end
    std::vector<bool> has_k;
    std::vector<uint64_t> weight;
    for (size_t p = 0; p < t.batch.size(); ++p) {
        const terms_run::piece& pc = t.batch[p];
        if (p == 0 || pc.n != t.batch[p - 1].n) {
            starts.push_back(p);
            has_k.push_back(false);
            weight.push_back(0);
        }
        const uint64_t* bits = t.batch_bits.data() + pc.at;
        for (uint64_t w = 0; w < (pc.ncand + 63) / 64 && !has_k.back(); ++w)
            has_k.back() = bits[w] != 0;
        weight.back() += pc.ncand;
    }
    const size_t nexp = starts.size();
    starts.push_back(t.batch.size());
    uint64_t total = 0;
    for (uint64_t w : weight)
        total += w;
    const size_t parts = std::max<size_t>(1, std::min<size_t>(t.threads, nexp));
    // Contiguous runs of exponents of about equal weight.
    std::vector<size_t> cut{0};
    uint64_t sum = 0;
    for (size_t e = 0; e < nexp; ++e) {
        sum += weight[e];
        if (cut.size() < parts && sum * parts >= total * cut.size() && e + 1 < nexp)
            cut.push_back(e + 1);
    }
    cut.push_back(nexp);
    std::vector<std::string> texts(cut.size() - 1);
    std::vector<bool> headed(cut.size() - 1);
    bool h = t.sink.headed;
    for (size_t i = 0; i + 1 < cut.size(); ++i) {
        headed[i] = h;
        for (size_t e = cut[i]; e < cut[i + 1]; ++e)
            h = h || has_k[e];
    }
    std::vector<std::thread> pool;
    for (size_t i = 1; i + 1 < cut.size(); ++i)
        pool.emplace_back(
            [&, i] { make_text(t, starts, cut[i], cut[i + 1], headed[i], texts[i]); });
    make_text(t, starts, cut[0], cut[1], headed[0], texts[0]);
    for (std::thread& th : pool)
        th.join();
    t.sink.headed = h;
    if (texts.size() == 1 && t.made.empty()) {
        t.made = std::move(texts[0]);
    } else {
        for (std::string& x : texts)
            t.made += x;
    }
    t.batch.clear();
    t.batch_bits.clear();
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
    if (t.per_n)
        return;
    if (!open_temp(t, t.target.path))
        return;
    if (t.written) {
        // Carried on: the file's start and the lines of the exponents
        // reported before are in it.
        t.sink.headed = true;
        t.reported = t.written;
        return;
    }
    terms_file_start(t.sink, n);
    write_text(t);
    t.reported = t.written;
}

void terms_piece(terms_run& t, uint32_t n, uint64_t kc, const uint64_t* bits, uint64_t ncand)
{
    if (t.failed)
        return;
    if (!t.have_n || n != t.cur_n) {
        // The files change under io_lock, which an interrupt holds.
        std::lock_guard<std::mutex> lk(io_lock);
        end_exponent(t);
        terms_new_exponent(t.sink);
        t.cur_n = n;
        t.have_n = true;
    }
    bits = with_primes(t, n, kc, bits, ncand);
    const uint64_t nw = (ncand + 63) / 64;
    if (!t.per_n) {
        t.batch.push_back({n, kc, ncand, t.batch_bits.size()});
        t.batch_bits.insert(t.batch_bits.end(), bits, bits + nw);
        return;
    }
    for (uint64_t w = 0; w < nw; ++w) {
        for (uint64_t word = bits[w]; word; word &= word - 1) {
            if (t.per_n && t.fd < 0) {
                std::lock_guard<std::mutex> lk(io_lock);
                t.cur_path = name_for(t, n);
                if (!open_temp(t, t.cur_path))
                    return;
                terms_file_start(t.sink, n);
            }
            terms_put(t.sink, n, kc + 2 * (64 * w + uint64_t(__builtin_ctzll(word))));
        }
        if (t.sink.text.size() >= flush_bytes) {
            std::lock_guard<std::mutex> lk(io_lock);
            write_text(t);
        }
    }
}

void terms_prepare(terms_run& t)
{
    if (!t.failed)
        make_batch(t);
}

void terms_reported(terms_run& t)
{
    if (t.per_n) {
        end_exponent(t);
        t.have_n = false;
        for (auto& [tmp, path] : t.done)
            if (!t.failed && rename(tmp.c_str(), path.c_str()) != 0)
                fail(t, path,
                     std::string("cannot rename the temporary file into place: ") +
                         std::strerror(errno));
        for (auto& [tmp, path] : t.done)
            if (t.failed)
                unlink(tmp.c_str());
        t.done.clear();
        return;
    }
    make_batch(t);  // any not prepared
    if (t.sink.text.empty())
        t.sink.text.swap(t.made);
    else
        t.sink.text += t.made;
    t.made.clear();
    write_text(t);
    t.reported = t.written;
}

void terms_interrupted(terms_run& t)
{
    if (t.per_n) {
        for (auto& [tmp, path] : t.done)
            unlink(tmp.c_str());
        if (t.fd < 0)
            return;
        close(t.fd);
        t.fd = -1;
        unlink(t.tmp.c_str());
        return;
    }
    if (t.fd < 0)
        return;
    // The text being made belongs to the scan's thread; the file holds all
    // that counts.
    if (t.failed || ftruncate(t.fd, off_t(t.reported)) != 0) {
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
    } else if (t.fd >= 0) {
        terms_reported(t);
        close_into(t, t.target.path, true);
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
