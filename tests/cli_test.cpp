#include <gtest/gtest.h>

#include "common/cli.h"

TEST(BaseName, Placeholder) { EXPECT_EQ(base_name("/a/b"), "b"); }
