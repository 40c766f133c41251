#pragma once
// The tray icon and menus. With a StatusNotifierWatcher on the session bus the icon is an
// AppIndicator (menu only: no tooltip, no click events); otherwise, on X11, an XEmbed tray icon,
// which gives clicks, double clicks and a tooltip, and on Wayland none. When the watcher goes away
// the item stands in with such an XEmbed icon until a watcher takes it again. UI thread only.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talv::platform {

struct MenuItem {
  std::string id;
  std::string text;
};
struct MenuId {
  std::uint64_t value = 0;
};
Result<MenuId> create_menu(const std::vector<MenuItem>& items);

// Receives the id of every chosen item of every menu.
void set_menu_handler(std::function<void(std::string_view item_id)> handler);

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  bool button_up = false;  // for clicks: the button went up
};

enum class TrayBackend { none, status_notifier, xembed };

// Creates the icon without a menu; the shell pops the menu up on a right click, and on a left click
// too when menu_on_left_click is set.
Result<void> create_tray_icon(const std::string& id, std::span<const unsigned char> png, bool menu_on_left_click);
bool tray_icon_exists(std::string_view id);
TrayBackend tray_backend();
// Whether a host shows the icon now: a StatusNotifierWatcher has taken the item, or an XEmbed tray
// manager has embedded the icon. Either may come and go while the program runs.
bool tray_shown();
Result<void> set_tray_tooltip(std::string_view id, const std::string& text);
Result<void> set_tray_menu(std::string_view id, MenuId menu);
void set_tray_event_handler(std::string_view id, std::function<void(const TrayEvent&)> handler);

// Activates a menu item as if chosen (tests drive the menu through this where no real host exists).
void activate_menu_item(std::string_view item_id);

}  // namespace talv::platform
