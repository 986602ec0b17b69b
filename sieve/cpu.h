// The processor's kernels, chosen once per process: the best set that the
// processor (and the operating system's support for its wide registers)
// offers, or the one QUARVEL_CPU names in the environment, so that one
// binary runs fast on a new processor, correctly on an old one, and tests
// can run the baseline loops on any machine.
#pragma once

namespace quarvel {

enum class kernel_path { baseline, avx2, avx512 };

// Every path, from the plainest.
constexpr kernel_path all_paths[] = {kernel_path::baseline, kernel_path::avx2, kernel_path::avx512};

// The path of this process, read on first use and never changed.
kernel_path cpu_path();

// "baseline", "avx2" or "avx512".
const char* path_name(kernel_path path);

// Whether the processor could run path (whatever QUARVEL_CPU says).
bool cpu_has(kernel_path path);

// Whether the processor has AVX-512 IFMA beside the avx512 path's features,
// which the wide primes' start uses where the path is avx512.
bool cpu_has_ifma();

}  // namespace quarvel
