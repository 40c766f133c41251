#include "app/shell_handlers.hpp"

#include "app/builtin_config.hpp"
#include "app/managed_state.hpp"
#include "commands/accounts/session_layout.hpp"
#include "commands/app_state.hpp"
#include "platform/event_loop.hpp"

namespace talv::app {
namespace {

// The window of the web view labelled "main" when that view is the window's own, else the
// window labelled "main".
std::optional<platform::WindowId> main_window() {
  const auto label = builtin_config.main_window.label;
  if (auto view = platform::find_view(label); view && view->own_window) return view->window;
  return platform::find_window(label);
}

// The tray menu's quit: the exit handler lets a request through once this flag is set.
void quit() {
  quitting.store(true);
  platform::request_exit(0);
}

}  // namespace

void show_main_window() {
  auto window = main_window();
  if (!window) return;
  // Each step is made even when the one before failed; failures are ignored.
  platform::show_window(*window);
  platform::unminimize_window(*window);
  platform::focus_window(*window);
}

void lay_out_sessions() {
  if (!state_managed()) return;  // a resize before set-up has nothing to lay out
  accounts::apply_session_visibility(app_state());
}

bool on_main_window_event(std::string_view label, platform::WindowEventKind kind) {
  if (label != builtin_config.main_window.label) return false;
  switch (kind) {
    case platform::WindowEventKind::resized:
    case platform::WindowEventKind::scale_changed:
      lay_out_sessions();
      return false;
    case platform::WindowEventKind::close_requested:
      // With no tray shown a hidden window could be reached by nothing but a second start, and the
      // program would live on unseen: closing it quits as the tray menu does.
      if (!platform::tray_shown()) {
        quit();
        return true;
      }
      // Hide instead: every session, relay and task stays alive.
      if (auto window = main_window()) platform::hide_window(*window);
      return true;
  }
  return false;
}

void on_tray_icon_event(const platform::TrayEvent& event) {
  using platform::MouseButton;
  using platform::TrayEventKind;
  if (event.button != MouseButton::left) return;
  if ((event.kind == TrayEventKind::click && event.button_up) || event.kind == TrayEventKind::double_click)
    show_main_window();
}

void on_menu_event(std::string_view item_id) {
  if (item_id == menu_show_id) {
    show_main_window();
  } else if (item_id == menu_quit_id) {
    quit();
  }
}

bool on_run_event_exit_requested(std::optional<int> code) {
  if (code || quitting.load()) return false;
  if (auto window = main_window()) platform::hide_window(*window);
  return true;
}

void on_second_instance(const std::vector<std::string>&, const std::string&) { show_main_window(); }

}  // namespace talv::app
