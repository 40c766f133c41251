#pragma once
// The shell's handlers for the main window, the tray, menus, exit requests and a second start.
// All run on the UI thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace talv::app {

inline constexpr std::string_view menu_show_id = "show";
inline constexpr std::string_view menu_quit_id = "quit";
inline constexpr std::string_view menu_show_text = "显示主窗口";
inline constexpr std::string_view menu_quit_text = "退出岚屿笺";
inline constexpr std::string_view tray_tooltip = "岚屿笺（关闭窗口后仍在托盘运行）";

void show_main_window();
// Returns true to prevent a close.
bool on_main_window_event(std::string_view label, platform::WindowEventKind kind);
void on_tray_icon_event(const platform::TrayEvent& event);
void on_menu_event(std::string_view item_id);
// Returns true to prevent the exit.
bool on_run_event_exit_requested(std::optional<int> code);
void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

// The session layout entry point the window handler calls on resize and scale change.
void lay_out_sessions();

}  // namespace talv::app
