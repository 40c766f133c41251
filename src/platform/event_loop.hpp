#pragma once
// The UI event loop on the main thread and the exit requests that end it.
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace talv::platform {

// The code of an exit the desktop raises: SIGTERM, SIGINT, SIGHUP, the display closing or its
// connection being lost (the session ending). Such an exit is never refused.
inline constexpr int session_end_exit_code = 0;

// Opens the display; a clear error when there is none. From then on losing the display (the X
// server or the Wayland compositor) ends the process after the clean-up.
Result<void> init_ui();

// What decides where GTK looks for a display; empty for a variable that is not set.
struct DisplayEnvironment {
  std::string gdk_backend;      // GDK_BACKEND
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string xdg_runtime_dir;  // XDG_RUNTIME_DIR
  std::string x_display;        // DISPLAY
};
// The error of a failed start: every display GTK tried, named as it was tried.
std::string display_open_failure(const DisplayEnvironment& env);

// The display that init_ui opened is a Wayland compositor.
bool on_wayland();

// Runs the loop on this (the main) thread: on_ready runs first inside the loop. Returns the exit
// code once an exit request went through.
int run_event_loop(std::function<void()> on_ready);

// Decides an exit request: return true to prevent it (the loop goes on).
using ExitRequestHandler = std::function<bool(std::optional<int> code)>;
void set_exit_request_handler(ExitRequestHandler handler);

// Asks the loop to end. A request with a code is still shown to the handler, which may let it through.
// SIGTERM, SIGINT, SIGHUP and the display closing arrive here as requests with
// session_end_exit_code. Any thread.
void request_exit(std::optional<int> code);

// Runs before the loop ends the process (relays, instance lock); also before a restart.
void add_cleanup(std::function<void()> fn);
void run_cleanup();

}  // namespace talv::platform
