// The layout, every number little-endian: "quarvel unit state\n", a version
// word, the file's length (8 bytes), the identity (length and bytes), then
// next_n, plan_nmin, plan_ranks, plan_threads (4 bytes each) and the number
// of units held (8); then for each unit its
// number (8), its exponents (4) and a count for each (8); last the check sum
// of everything before, as the state of one process has it.
#include "unit_state.h"

#include <cstdio>

#include "state_bytes.h"
#include "state_file.h"

namespace quarvel {

namespace {

constexpr uint32_t version = 1;

}  // namespace

std::string encode_unit_state(const std::string& identity, const units_kept& units)
{
    std::string s(unit_state_magic, unit_state_magic_len);
    put_le(s, version, 4);
    put_le(s, 0, 8);  // the length, set below
    put_le(s, identity.size(), 4);
    s += identity;
    put_le(s, units.next_n, 4);
    put_le(s, units.plan_nmin, 4);
    put_le(s, units.plan_ranks, 4);
    put_le(s, units.plan_threads, 4);
    put_le(s, units.done.size(), 8);
    for (const auto& unit : units.done) {
        put_le(s, unit.first, 8);
        put_le(s, unit.second.size(), 4);
        for (uint64_t count : unit.second)
            put_le(s, count, 8);
    }
    const uint64_t total = s.size() + 8;
    for (int i = 0; i < 8; ++i)
        s[unit_state_magic_len + 4 + size_t(i)] = char(total >> (8 * i));
    put_le(s, state_check_sum(reinterpret_cast<const unsigned char*>(s.data()), s.size()), 8);
    return s;
}

std::string read_unit_state(const std::string& path, const std::string& identity, units_kept& units)
{
    std::string bytes;
    const std::string unread = read_state_bytes(path, bytes);
    if (!unread.empty())
        return unread;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t len = bytes.size();
    if (len < unit_state_magic_len + 4 + 8 + 8 ||
        bytes.compare(0, unit_state_magic_len, unit_state_magic) != 0)
        return bytes.compare(0, 14, "quarvel state\n") == 0
                   ? "kept by a run in one process (expected the state of a run whose units "
                     "several MPI ranks share)"
                   : "not a state file of quarvel";
    le_cursor r{p + unit_state_magic_len, p + len - 8};
    if (r.take(4) != version)
        return "a state file of another version";
    const uint64_t says = r.take(8);
    if (says != len)
        return "cut or of the wrong size (" + std::to_string(len) + " bytes where it says " +
               std::to_string(says) + ")";
    le_cursor sum{p + len - 8, p + len};
    if (state_check_sum(p, len - 8) != sum.take(8))
        return "damaged (its check sum does not match)";
    const uint64_t idlen = r.take(4);
    if (!r.ok || uint64_t(r.end - r.p) < idlen)
        return "damaged (its identity is cut)";
    if (std::string(reinterpret_cast<const char*>(r.p), size_t(idlen)) != identity)
        return "from another run (other answers, depth, form or report)";
    r.p += idlen;
    units = units_kept();
    units.next_n = uint32_t(r.take(4));
    units.plan_nmin = uint32_t(r.take(4));
    units.plan_ranks = uint32_t(r.take(4));
    units.plan_threads = uint32_t(r.take(4));
    const uint64_t held = r.take(8);
    if (!r.ok)
        return "damaged (its numbers are cut)";
    // Each unit takes at least its 12 bytes of head: more than the file
    // could describe is refused before any memory is taken.
    if (held > uint64_t(r.end - r.p) / 12)
        return "damaged (fewer units than it says)";
    for (uint64_t i = 0; i < held; ++i) {
        const uint64_t u = r.take(8);
        const uint64_t nexp = r.take(4);
        if (!r.ok || nexp > uint64_t(r.end - r.p) / 8 || units.done.count(u))
            return "damaged (a unit is cut or given twice)";
        std::vector<uint64_t>& counts = units.done[u];
        counts.resize(size_t(nexp));
        for (uint64_t& c : counts)
            c = r.take(8);
    }
    if (r.p != r.end)
        return "damaged (bytes after the last unit)";
    return "";
}

bool is_unit_state(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char head[unit_state_magic_len];
    const bool is = std::fread(head, 1, sizeof head, f) == sizeof head &&
                    std::string(head, sizeof head) == unit_state_magic;
    std::fclose(f);
    return is;
}

}  // namespace quarvel
