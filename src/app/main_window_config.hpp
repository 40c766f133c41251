#pragma once
// The main window as the shell creates it at start, from the built-in configuration.
#include <string>

#include "app/builtin_config.hpp"
#include "platform/window.hpp"

namespace talv::app {

// A development build loads the UI from the development server instead of the embedded assets.
platform::WindowConfig main_window_config(const BuiltinConfig& config, bool dev_ui);

// The development server's origin ("http://localhost:1420"): its pages count as the main window's own.
std::string dev_server_origin(const BuiltinConfig& config);

}  // namespace talv::app
