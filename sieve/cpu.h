// The processor's features, read once: the hot loops have a baseline version
// and one for AVX2, and each stage picks its version from here at run time, so
// that one binary runs fast on a new processor and correctly on an old one.
#pragma once

// True when the AVX2 versions may run (AVX2 and BMI2 present, and not turned
// off by QUARVEL_CPU=baseline in the environment, which tests use to run the
// baseline loops on any machine).
bool cpu_avx2();
