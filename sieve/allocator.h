// How the process's allocator treats the scan's large buffers (see
// allocator.cpp).
#pragma once

namespace quarvel {

// Keeps freed memory in the process and takes large blocks from the heap
// rather than from fresh mappings of their own; once per process, before the
// scan's threads start.
void keep_freed_memory();

}  // namespace quarvel
