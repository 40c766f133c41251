/*
 * Derives the main window's minimum and initial size in logical pixels from its monitor, then
 * rounds them for GTK.
 */
#include "app/window_sizing.hpp"

#include <cmath>

namespace talv::app {

WindowSizing size_for_monitor(std::optional<MonitorSize> monitor) {
  double w = 1920, h = 1080;
  // A zero or negative scale counts as unknown.
  if (monitor && monitor->scale > 0) {
    w = monitor->width / monitor->scale;
    h = monitor->height / monitor->scale;
  }
  // fmin/fmax: a NaN operand gives the other operand.
  return WindowSizing{
      .min_width = std::fmin(0.9 * w, 720),
      .min_height = std::fmin(0.9 * h, 480),
      .width = std::fmin(std::fmax(0.6 * w, std::fmin(0.92 * w, 720)), 0.98 * w),
      .height = std::fmin(std::fmax(0.8 * h, std::fmin(0.92 * h, 480)), 0.98 * h),
  };
}

int whole_pixels(double logical) {
  // NaN gives 0 rather than lround's unspecified result.
  if (std::isnan(logical)) return 0;
  return static_cast<int>(std::lround(logical));
}

}  // namespace talv::app
