// Memory advice that both the engine and the console's files take: the
// buffers of a run that are megabytes long and written whole.
#pragma once
#include <cstddef>

namespace quarvel {

// Asks that the 2 MiB pages wholly inside [at, at + bytes) be huge pages
// when first touched, so that writing a long buffer costs a fault per 2 MiB
// rather than one per small page. Nothing where the system has no such
// advice.
void ask_huge_pages(void* at, size_t bytes);

}  // namespace quarvel
