// The layout, every number little-endian: "quarvel state\n", a version
// word, the file's length (8 bytes), the identity (length and bytes), then
// next_n, n0, nexp (4 bytes each), ncand, depth and the lengths of the
// report, candidate and factor files (8 each); then for each
// row its live count and byte length (8 each) and the gaps from one live k
// to the next less one (the first from index -1), each as a base-128 number
// of 7 bits a byte, low bits first; last a check sum of everything before.
// A row of W2's density at 10^9 takes about a byte per live k.
#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state_bytes.h"

namespace quarvel {

namespace {

const char magic[] = "quarvel state\n";
constexpr uint32_t version = 2;
constexpr size_t magic_len = sizeof magic - 1;

// A check sum that takes eight bytes a step, so that summing a state of
// tens of megabytes costs milliseconds; it finds any cut, any changed byte
// and almost any other damage.
uint64_t check_sum(const unsigned char* p, size_t len)
{
    uint64_t h = 0x243f6a8885a308d3ull ^ len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        h = (h ^ get_le(p + i, 8)) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    for (; i < len; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    h ^= h >> 32;
    return h;
}

}  // namespace

uint64_t state_stride(uint64_t ncand)
{
    return (ncand + 63) / 64 + 1;
}

std::string encode_state(const saved_state& st, const uint64_t* rows, uint64_t stride)
{
    std::string s(magic, magic_len);
    put_le(s, version, 4);
    put_le(s, 0, 8);  // the length, set below
    put_le(s, uint32_t(st.identity.size()), 4);
    s += st.identity;
    put_le(s, st.next_n, 4);
    put_le(s, st.n0, 4);
    put_le(s, st.nexp, 4);
    put_le(s, st.ncand, 8);
    put_le(s, st.depth, 8);
    put_le(s, st.report_len, 8);
    put_le(s, st.terms_len, 8);
    put_le(s, st.factors_len, 8);
    const uint64_t words = (st.ncand + 63) / 64;
    // Room for the rows at once where the gaps take a byte each, as they
    // do at the density of a deep run; the gaps are made a megabyte at a
    // time, so that the state is never held twice.
    uint64_t all_live = 0;
    for (uint64_t w = 0; w < st.nexp * stride; ++w)
        all_live += uint64_t(__builtin_popcountll(rows[w]));
    s.reserve(s.size() + 16 * size_t(st.nexp) + size_t(all_live + all_live / 16) + 8);
    constexpr size_t chunk = size_t(1) << 20;
    std::vector<unsigned char> gaps(chunk + 64 * 10);  // a word's gaps past a chunk fit
    for (uint32_t e = 0; e < st.nexp; ++e) {
        const uint64_t* row = rows + e * stride;
        uint64_t live = 0;
        for (uint64_t w = 0; w < words; ++w)
            live += uint64_t(__builtin_popcountll(row[w]));
        put_le(s, live, 8);
        const size_t length_at = s.size();
        put_le(s, 0, 8);  // the row's bytes, set below
        const size_t start = s.size();
        unsigned char* o = gaps.data();
        uint64_t prev = ~uint64_t(0);
        for (uint64_t w = 0; w < words; ++w) {
            for (uint64_t bits = row[w]; bits; bits &= bits - 1) {
                uint64_t i = 64 * w + uint64_t(__builtin_ctzll(bits));
                uint64_t g = i - prev - 1;
                prev = i;
                while (g >= 0x80) {
                    *o++ = (unsigned char)(g | 0x80);
                    g >>= 7;
                }
                *o++ = (unsigned char)g;
            }
            if (size_t(o - gaps.data()) >= chunk) {
                s.append(reinterpret_cast<const char*>(gaps.data()), size_t(o - gaps.data()));
                o = gaps.data();
            }
        }
        s.append(reinterpret_cast<const char*>(gaps.data()), size_t(o - gaps.data()));
        const uint64_t nbytes = s.size() - start;
        for (int i = 0; i < 8; ++i)
            s[length_at + size_t(i)] = char(nbytes >> (8 * i));
    }
    uint64_t total = s.size() + 8;
    for (int i = 0; i < 8; ++i)
        s[magic_len + 4 + i] = char(total >> (8 * i));
    put_le(s, check_sum(reinterpret_cast<const unsigned char*>(s.data()), s.size()), 8);
    return s;
}

bool write_state(const std::string& path, const std::string& bytes, std::string& err)
{
    const std::string tmp = path + ".tmp";
    auto fail = [&](const char* what) {
        err = "quarvel: checkpoint: cannot " + std::string(what) + " " + tmp + ": " +
              std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail("create");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            int e = errno;
            ::close(fd);
            errno = e;
            return fail("write");
        }
        done += size_t(n);
    }
    if (::close(fd) != 0)
        return fail("write");
    // No sync: a killed process leaves its writes to the system, and the
    // rename makes the whole file appear at once. A power loss may leave a
    // state cut short, which its length and check sum then refuse.
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail("rename");
    return true;
}

std::string read_state_bytes(const std::string& path, std::string& bytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    bytes.resize(size_t(sb.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
    return "";
}

uint64_t state_check_sum(const unsigned char* p, size_t len)
{
    return check_sum(p, len);
}

std::string read_state(const std::string& path, const std::string& identity, uint64_t ncand,
                       saved_state& st)
{
    std::string bytes;
    const std::string unread = read_state_bytes(path, bytes);
    if (!unread.empty())
        return unread;
    if (bytes.compare(0, unit_state_magic_len, unit_state_magic) == 0)
        return "kept by a run whose units were shared by several MPI ranks (expected the "
               "state of a run in one process, or rank 0 alone)";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t len = bytes.size();
    if (len < magic_len + 4 + 8 + 8 || bytes.compare(0, magic_len, magic) != 0)
        return "not a state file of quarvel";
    if (get_le(p + magic_len, 4) != version)
        return "a state file of another version";
    if (get_le(p + magic_len + 4, 8) != len)
        return "cut or of the wrong size (" + std::to_string(len) + " bytes where it says " +
               std::to_string(get_le(p + magic_len + 4, 8)) + ")";
    if (check_sum(p, len - 8) != get_le(p + len - 8, 8))
        return "damaged (its check sum does not match)";
    le_cursor c{p + magic_len + 12, p + len - 8};
    uint64_t idlen = c.take(4);
    if (!c.ok || uint64_t(c.end - c.p) < idlen)
        return "damaged (its identity is cut)";
    if (std::string(reinterpret_cast<const char*>(c.p), size_t(idlen)) != identity)
        return "from another run (other answers, depth, form or report)";
    c.p += idlen;
    st.identity = identity;
    st.next_n = uint32_t(c.take(4));
    st.n0 = uint32_t(c.take(4));
    st.nexp = uint32_t(c.take(4));
    st.ncand = c.take(8);
    st.depth = c.take(8);
    st.report_len = c.take(8);
    st.terms_len = c.take(8);
    st.factors_len = c.take(8);
    if (!c.ok || st.ncand != ncand || (st.nexp == 0 && st.n0 != st.next_n))
        return "damaged (its numbers make no sense)";
    st.stride = state_stride(st.ncand);
    // Rows of more than the file could describe are refused before any
    // memory is taken for them: each row needs its 16 bytes of head.
    if (uint64_t(c.end - c.p) / 16 < st.nexp)
        return "damaged (fewer rows than it says)";
    // No run saves more live k than this at once.
    if (st.nexp && st.stride > (uint64_t(1) << 25) / st.nexp)
        return "damaged (more exponents or k than a state holds)";
    st.rows.assign(uint64_t(st.nexp) * st.stride, 0);
    for (uint32_t e = 0; e < st.nexp; ++e) {
        uint64_t live = c.take(8), nbytes = c.take(8);
        if (!c.ok || nbytes > uint64_t(c.end - c.p))
            return "damaged (a row is cut)";
        uint64_t* row = st.rows.data() + e * st.stride;
        const unsigned char* q = c.p;
        const unsigned char* qend = c.p + nbytes;
        uint64_t at = ~uint64_t(0), count = 0;
        while (q < qend) {
            uint64_t g = 0;
            int shift = 0;
            for (;;) {
                if (q == qend || shift > 63)
                    return "damaged (a gap is cut)";
                g |= uint64_t(*q & 0x7f) << shift;
                shift += 7;
                if (!(*q++ & 0x80))
                    break;
            }
            at += g + 1;
            if (g >= st.ncand || at >= st.ncand)
                return "damaged (a k past the range)";
            row[at / 64] |= uint64_t(1) << (at % 64);
            ++count;
        }
        if (count != live)
            return "damaged (a row's count does not match)";
        c.p = qend;
    }
    if (c.p != c.end)
        return "damaged (bytes after the last row)";
    return "";
}

}  // namespace quarvel
