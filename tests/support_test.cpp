#include <gtest/gtest.h>

#include "support/number.h"

TEST(ReadNumber, Placeholder) {
  bool bad = false;
  read_number("", &bad);
  EXPECT_TRUE(bad);
}
