#pragma once
// The names the desktop knows the program by.
#include <string_view>

namespace talv::platform {

// Call before the display opens (init_ui). `id` becomes the program name, and with it the
// window's WM_CLASS (instance and class alike) and its Wayland application id, so docks and menus
// match the window to the desktop entry `id`.desktop (StartupWMClass). `display_name` is the
// program's readable name, wherever GLib and GTK show one.
void set_program_identity(std::string_view id, std::string_view display_name);

}  // namespace talv::platform
