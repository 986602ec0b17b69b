// The main of the engine's tests, which ctest runs once per kernel path
// (QUARVEL_CPU in the environment): where this processor lacks the path,
// the whole run is skipped with the reason (status 77, which ctest reports
// as a skip), rather than testing the path the program would fall back to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu.h"

using namespace quarvel;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* force = std::getenv("QUARVEL_CPU");
    if (force && *force && !::testing::GTEST_FLAG(list_tests))
        for (kernel_path path : all_paths)
            if (std::strcmp(force, path_name(path)) == 0 && !cpu_has(path)) {
                std::printf("skipped: QUARVEL_CPU=%s, and this processor has no %s kernels\n",
                            force, force);
                return 77;
            }
    return RUN_ALL_TESTS();
}
