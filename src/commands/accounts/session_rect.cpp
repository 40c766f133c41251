#include "commands/accounts/session_rect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talv::accounts {

namespace {

// std::round rounds halves away from zero; the casts saturate instead of overflowing.
template <class Int>
Int saturate(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (r >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(r);
}

}  // namespace

SessionRect compute_session_rect(double scale, std::uint32_t inner_w, std::uint32_t inner_h, bool drawer_open) {
  const double s = scale;
  const double drawer = drawer_open ? drawer_open_height : drawer_closed_height;
  const double w = std::max(static_cast<double>(inner_w) / s - rail_width - strip_gap, 1.0) * s;
  const double h = std::max(static_cast<double>(inner_h) / s - top_bar_height - strip_gap - drawer, 1.0) * s;
  return SessionRect{
      saturate<std::int32_t>((rail_width + strip_gap) * s),
      saturate<std::int32_t>((top_bar_height + strip_gap) * s),
      saturate<std::uint32_t>(w),
      saturate<std::uint32_t>(h),
  };
}

}  // namespace talv::accounts
