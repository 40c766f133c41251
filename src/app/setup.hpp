#pragma once
#include "core/result.hpp"
#include "platform/view_registry.hpp"

namespace talv::app {

// The set-up step, on the UI thread once the main window exists: data folder, sessions folder,
// translation settings, AppState, main-window size, tray tooltip, menu and handlers.
Result<void> setup_app();

// Minimum size, size and centre from the window's monitor; each failure ignored.
void size_main_window(platform::WindowId window);

}  // namespace talv::app
