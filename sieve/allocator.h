// How the process's allocator treats the scan's large buffers (see
// allocator.cpp).
#pragma once
#include <cstddef>

namespace quarvel {

// Keeps freed memory in the process and takes large blocks from the heap
// rather than from fresh mappings of their own; once per process, before the
// scan's threads start.
void keep_freed_memory();

// Returns the whole pages of bytes at p, a buffer about to be freed, to the
// system now, on the calling thread; the buffer reads as zeros afterwards.
void give_back(const void* p, size_t bytes);

}  // namespace quarvel
