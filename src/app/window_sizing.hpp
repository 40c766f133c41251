#pragma once
// The main window's size from the monitor it is on.
#include <optional>

namespace talv::app {

struct MonitorSize {
  double width;   // physical pixels
  double height;
  double scale;   // scale factor
};

struct WindowSizing {
  double min_width;  // logical pixels
  double min_height;
  double width;
  double height;
};

// W by H is the monitor's physical size divided by its scale (1920 by 1080 when unknown).
WindowSizing size_for_monitor(std::optional<MonitorSize> monitor);

// GTK takes whole pixels: round to nearest, halves away from zero (819.6 by 614.4 gives 820 by 614).
int whole_pixels(double logical);

}  // namespace talv::app
