/*
 * Checks size_for_monitor against a table of monitors, its fallback on a NaN size, and the
 * rounding whole_pixels applies before sizes reach GTK.
 */
#include "app/window_sizing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talv::app {
namespace {

// All rows but the 640×480 one fit 0.6 of the logical width and 0.8 of the logical height, raised
// to the minimum. 1366×768 gives 819.6×614.4, while 1280×720 at scale 1.25 is 1024×576 logical and
// falls under 720×480, so it takes 720×480.
TEST(WindowSizing, FollowsTheWorkedTable) {
  struct Row {
    std::optional<MonitorSize> monitor;
    double min_w, min_h, w, h;
  } rows[] = {
      {MonitorSize{1920, 1080, 1.0}, 720, 480, 1152, 864},
      {MonitorSize{2560, 1440, 1.5}, 720, 480, 1024, 768},
      {MonitorSize{1366, 768, 1.0}, 720, 480, 819.6, 614.4},
      {MonitorSize{1280, 720, 1.25}, 720, 480, 720, 480},
      {MonitorSize{1024, 768, 1.0}, 720, 480, 720, 614.4},
      {MonitorSize{640, 480, 1.0}, 576, 432, 588.8, 441.6},
      {std::nullopt, 720, 480, 1152, 864},
  };
  for (const auto& row : rows) {
    WindowSizing s = size_for_monitor(row.monitor);
    EXPECT_NEAR(s.min_width, row.min_w, 1e-9);
    EXPECT_NEAR(s.min_height, row.min_h, 1e-9);
    EXPECT_NEAR(s.width, row.w, 1e-9);
    EXPECT_NEAR(s.height, row.h, 1e-9);
  }
}

TEST(WindowSizing, NanOperandGivesTheOtherOperand) {
  // A monitor of NaN size: every min/max falls back to the constant operand.
  double nan = std::numeric_limits<double>::quiet_NaN();
  WindowSizing s = size_for_monitor(MonitorSize{nan, nan, 1.0});
  EXPECT_EQ(s.min_width, 720);
  EXPECT_EQ(s.min_height, 480);
  EXPECT_EQ(s.width, 720);
  EXPECT_EQ(s.height, 480);
}

TEST(WindowSizing, RoundsToWholePixelsForGtk) {
  EXPECT_EQ(whole_pixels(819.6), 820);
  EXPECT_EQ(whole_pixels(614.4), 614);
  EXPECT_EQ(whole_pixels(588.8), 589);
  EXPECT_EQ(whole_pixels(441.6), 442);
  // Halves round up: 1706.5 gives 1707.
  EXPECT_EQ(whole_pixels(1706.5), 1707);
  // NaN gives 0 rather than an undefined conversion.
  EXPECT_EQ(whole_pixels(std::nan("")), 0);
}

}  // namespace
}  // namespace talv::app
