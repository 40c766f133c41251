#include "core/result.hpp"

#include <gtest/gtest.h>

TEST(Result, CarriesValueOrErrorText) {
  talv::Result<int> ok = 3;
  talv::Result<int> bad = talv::fail("坏了: x");
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "坏了: x");
}
