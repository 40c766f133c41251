#pragma once
// Closing the real program's main window the way a window manager does, and what the close did.
#include <map>
#include <optional>
#include <string>

#include "support/program_run.hpp"
#include "support/x11_window.hpp"

namespace talv::test {

// What a close of the main window did: hid it (the program runs on), or took it away with the
// program. GTK may make the window anew early in a start, so the window is looked up for each
// close, and a close that reached a window made anew is made again.
inline WindowState close_main_window(ProgramRun& program, const std::string& display) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const unsigned long window = wait_for([&] { return main_window_of(program.pid(), display); }, 30s);
    if (window == 0 || !request_window_close(window, display)) return WindowState::mapped;
    wait_for([&] { return window_state(window, display) != WindowState::mapped; }, 20s);
    const WindowState state = window_state(window, display);
    if (state == WindowState::gone && program.running() && main_window_of(program.pid(), display) != 0) continue;
    return state;
  }
  return WindowState::mapped;
}

// A second start hands over to the running program, which shows its main window again.
inline bool show_by_second_start(ProgramRun& program, const std::string& display,
                                 const std::map<std::string, std::string>& env) {
  using namespace std::chrono_literals;
  ProgramRun second(program_path(), {}, env);
  return second.wait_exit(30s) == 0 && wait_for([&] { return main_window_of(program.pid(), display); }, 10s) != 0;
}

// Closes the main window until the program ends, and gives its exit code. A close that the program
// handles before it has seen its tray go still hides the window; a second start brings it back for
// the next close.
inline std::optional<int> close_until_exit(ProgramRun& program, const std::string& display,
                                           const std::map<std::string, std::string>& env) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const WindowState state = close_main_window(program, display);
    if (state == WindowState::gone) return program.wait_exit(20s);
    if (state == WindowState::mapped || !show_by_second_start(program, display, env)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace talv::test
