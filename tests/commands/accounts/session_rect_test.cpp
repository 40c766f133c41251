#include "commands/accounts/session_rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talv::accounts {
namespace {

TEST(SessionRect, FollowsWindowScaleAndDrawer) {
  struct Case {
    double scale;
    std::uint32_t w, h;
    bool drawer;
    SessionRect want;
  };
  const Case cases[] = {
      {1.0, 960, 720, false, {66, 46, 894, 636}},
      {1.0, 960, 720, true, {66, 46, 894, 454}},
      {1.5, 1920, 1080, false, {99, 69, 1821, 954}},
      {1.5, 1920, 1080, true, {99, 69, 1821, 681}},
      {1.25, 1200, 900, false, {83, 58, 1118, 795}},  // 82.5 and 57.5 round away from zero
      {2.0, 1920, 1080, false, {132, 92, 1788, 912}},
      {1.0, 50, 50, false, {66, 46, 1, 1}},
      {1.5, 50, 50, true, {99, 69, 2, 2}},
      {2.0, 0, 0, false, {132, 92, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.w << "x" << c.h << " drawer " << c.drawer);
    EXPECT_EQ(compute_session_rect(c.scale, c.w, c.h, c.drawer), c.want);
  }
}

TEST(SessionRect, NonsenseScaleSaturatesInsteadOfOverflowing) {
  const auto r = compute_session_rect(1e12, 100, 100, false);
  EXPECT_EQ(r.x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(r.w, std::numeric_limits<std::uint32_t>::max());
  const auto n = compute_session_rect(std::nan(""), 100, 100, false);
  EXPECT_EQ(n, (SessionRect{0, 0, 0, 0}));
}

}  // namespace
}  // namespace talv::accounts
