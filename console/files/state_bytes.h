// The little-endian numbers of the state files: written to a string, and
// read back in order without ever passing the end.
#pragma once
#include <cstdint>
#include <string>

namespace quarvel {

inline void put_le(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(char(v >> (8 * i)));
}

inline uint64_t get_le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Reads numbers in order; past the end it reads 0 and clears ok.
struct le_cursor {
    const unsigned char* p;
    const unsigned char* end;
    bool ok = true;
    uint64_t take(int bytes)
    {
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = get_le(p, bytes);
        p += bytes;
        return v;
    }
};

}  // namespace quarvel
