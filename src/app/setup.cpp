/*
 * Prepares the program once the main window exists: it finds the data folder from the environment,
 * creates the sessions folder, loads translation settings into a newly managed AppState, sizes the
 * main window to its monitor, and then builds the tray menu and attaches its handlers. Each
 * failing step returns its error. When there is no tray icon, set-up ends successfully without
 * attaching the menu or its handlers.
 */
#include "app/setup.hpp"

#include <cstdlib>

#include "app/builtin_config.hpp"
#include "app/data_folder.hpp"
#include "app/managed_state.hpp"
#include "app/settings_file.hpp"
#include "app/shell_handlers.hpp"
#include "app/window_sizing.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace talv::app {

void size_main_window(platform::WindowId window) {
  // This stays empty when the monitor is unknown, so size_for_monitor falls back to 1920 by 1080.
  // For example, a logical 1280 by 720 at scale 2 is stored as 2560 by 1440 and divided back to
  // 1280 by 720.
  std::optional<MonitorSize> monitor;
  // GDK reports logical sizes and an integer scale; the physical size is their product.
  if (auto info = platform::window_monitor(window))
    monitor = MonitorSize{info->width * info->scale, info->height * info->scale, info->scale};
  WindowSizing sizing = size_for_monitor(monitor);
  platform::set_min_size(window, whole_pixels(sizing.min_width), whole_pixels(sizing.min_height));
  platform::set_size(window, whole_pixels(sizing.width), whole_pixels(sizing.height));
  platform::center_window(window);
}

Result<void> setup_app() {
  auto data_dir = data_folder_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), builtin_config.identifier);
  if (!data_dir) return fail(data_dir.error());
  if (auto made = create_sessions_folder(*data_dir); !made) return fail(made.error());
  TranslationSettings settings = load_translation_settings(*data_dir);
  // From this point state_managed holds, so lay_out_sessions stops returning early.
  manage_state(std::make_unique<AppState>(*data_dir, std::move(settings)));

  const auto label = builtin_config.main_window.label;
  // The window is sized only when the main view owns it.
  if (auto view = platform::find_view(label); view && view->own_window) size_main_window(view->window);

  auto menu = platform::create_menu({{std::string(menu_show_id), std::string(menu_show_text)},
                                     {std::string(menu_quit_id), std::string(menu_quit_text)}});
  // The menu is built before the tray check, so a menu failure fails set-up even when no tray
  // exists.
  if (!menu) return fail(menu.error());

  const auto tray = builtin_config.tray.id;
  // Without a tray icon the menu goes unused and no menu or tray handler is installed.
  if (!platform::tray_icon_exists(tray)) return {};
  (void)platform::set_tray_tooltip(tray, std::string(tray_tooltip));  // a failure is ignored
  // Unlike the tooltip, a failure to attach the menu fails set-up.
  if (auto attached = platform::set_tray_menu(tray, *menu); !attached) return fail(attached.error());
  platform::set_menu_handler(on_menu_event);
  platform::set_tray_event_handler(tray, on_tray_icon_event);
  return {};
}

}  // namespace talv::app
