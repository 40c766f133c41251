#pragma once
// Labels of live web views and the windows that hold them. Look-ups work from any thread without a
// UI round trip (the session layout looks views up while it holds two AppState locks); the views
// themselves are only touched on the UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talv::platform {

struct WindowId {
  std::uint64_t value = 0;
  bool operator==(const WindowId&) const = default;
};
struct ViewId {
  std::uint64_t value = 0;
  bool operator==(const ViewId&) const = default;
};
// Logical pixels inside the window's client area unless a function says otherwise.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct ViewEntry {
  ViewId view;
  WindowId window;
  bool own_window = false;  // the view is the window's own content (the main window's UI), not a child
};

std::optional<ViewEntry> find_view(std::string_view label);
std::optional<WindowId> find_window(std::string_view label);
std::vector<std::string> view_labels();

}  // namespace talv::platform
