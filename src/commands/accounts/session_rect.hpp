#pragma once
#include <cstdint>

namespace talv::accounts {

// A session view's place in the host window's client area, in physical pixels.
struct SessionRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const SessionRect&) const = default;
};

// Where hidden sessions are kept: far outside the window, one pixel square.
inline constexpr SessionRect parked_rect{-40000, -40000, 1, 1};

// Strips of the main-window UI around the session, in logical pixels.
inline constexpr double rail_width = 64;
inline constexpr double top_bar_height = 44;
inline constexpr double strip_gap = 2;
inline constexpr double drawer_closed_height = 38;
inline constexpr double drawer_open_height = 220;

// The session rectangle for a host window of inner_w x inner_h physical pixels at the given scale.
// The minimum of one logical pixel is applied before scaling back, so at 1.5 the smallest view is 2x2.
SessionRect compute_session_rect(double scale, std::uint32_t inner_w, std::uint32_t inner_h, bool drawer_open);

}  // namespace talv::accounts
