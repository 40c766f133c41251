#pragma once
// Top-level windows with their own web view, as the rest of the program sees them. UI thread only.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/view_registry.hpp"

namespace talv::platform {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  // The window's icon drawn at several sizes, each a PNG; the desktop picks the size it shows. May be empty.
  std::vector<std::span<const unsigned char>> icon_pngs;
};

enum class WindowEventKind { resized, scale_changed, close_requested };

// Called for every window event; for close_requested, returning true prevents the close.
using WindowEventHandler = std::function<bool(std::string_view label, WindowEventKind kind)>;
void set_window_event_handler(WindowEventHandler handler);

// Creates the window and its web view (both under config.label), shown at its configured size.
Result<WindowId> create_window(const WindowConfig& config);

// The monitor the window is on, in logical pixels (GDK application pixels) and its scale factor.
struct MonitorInfo {
  double width = 0;
  double height = 0;
  double scale = 1;
};
std::optional<MonitorInfo> window_monitor(WindowId window);

// Each gives false when the window is gone or the operation cannot be made.
bool set_min_size(WindowId window, int width, int height);
bool set_size(WindowId window, int width, int height);
bool center_window(WindowId window);
bool show_window(WindowId window);
bool hide_window(WindowId window);
bool unminimize_window(WindowId window);
bool focus_window(WindowId window);
bool window_visible(WindowId window);

// Client area size in logical pixels and the scale factor; nullopt when the window is gone.
struct ClientArea {
  int width = 0;
  int height = 0;
  double scale = 1;
};
std::optional<ClientArea> client_area(WindowId window);

}  // namespace talv::platform
