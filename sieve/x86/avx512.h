// What every AVX-512 kernel file includes first: the macros (simd.h), and
// quiet for a false alarm of GCC 12, whose AVX-512 headers start their
// results from an undefined register and then report it as uninitialised
// wherever they are inlined.
#pragma once
#include "simd.h"

namespace quarvel {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

}  // namespace quarvel
