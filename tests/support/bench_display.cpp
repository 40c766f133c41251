/*
 * Starts Xvfb when DISPLAY is unset or empty, reads the display number it writes on stdout
 * (-displayfd 1) within 20 seconds, and points DISPLAY at it.
 */
#include "support/bench_display.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace talv::test {

ChildProcess start_display_unless_set(const std::string& screen) {
  if (const char* d = std::getenv("DISPLAY"); d && *d) return {};
  auto xvfb = spawn_with_output({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  auto display = read_line(xvfb, std::chrono::seconds(20));
  if (!display) throw std::runtime_error("Xvfb did not start: " + display.error());
  setenv("DISPLAY", (":" + *display).c_str(), 1);
  return xvfb;
}

}  // namespace talv::test
