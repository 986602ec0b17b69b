// A test fixture with a fresh scratch directory, removed with its files when
// the test ends.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "run_util.h"

class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = make_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_dir(dir); }
    std::string dir;
};
