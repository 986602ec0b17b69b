// Writing a large file past the page cache (O_DIRECT), for the writing
// thread of a factor file: its hundred megabytes would otherwise each be
// copied into cache pages that the kernel must first find and clear, which
// on a busy or virtual host costs more than making the lines. The text goes
// through an aligned buffer of whole blocks; what is left of the last block
// goes out through the cache, once direct writes are given up for the file.
// Where a file system refuses direct writes, everything goes through the
// cache as before: the bytes in the file are the same either way.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quarvel {

struct direct_write {
    int fd = -1;
    bool on = false;        // the file is open for direct writes
    char* stage = nullptr;  // aligned, stage_bytes long
    size_t used = 0;        // bytes in stage, not yet in the file
};

// Bytes gathered before a direct write; a multiple of any block size used.
constexpr size_t stage_bytes = size_t(1) << 20;

// Turns direct writes on for fd where the file system takes them and the
// file's offset lies on a block boundary; false (and nothing changed)
// otherwise.
bool direct_start(direct_write& d, int fd);

// Appends the bytes: whole stages go to the file, the rest waits in the
// stage. 0, or the errno of the failure; bytes that reach the file are
// added to count.
int direct_put(direct_write& d, const char* at, size_t len, uint64_t& count);

// Writes at most upto of the bytes waiting in the stage through the cache,
// and ends direct writes for the file (the next write may start anywhere).
// 0, or errno; the bytes written are added to count.
int direct_flush(direct_write& d, uint64_t& count, size_t upto = ~size_t(0));

// Frees the stage (after a flush, or on giving up).
void direct_end(direct_write& d);

}  // namespace quarvel
