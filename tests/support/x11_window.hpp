#pragma once
// Asks a top-level window to close the way a window manager does (WM_DELETE_WINDOW), and reads its
// state, on display (default: $DISPLAY).
#include <string>

namespace talv::test {

bool request_window_close(unsigned long window, const std::string& display = "");
bool window_mapped(unsigned long window, const std::string& display = "");

// A program that ends takes its windows with it; one that hides its window keeps it, unmapped.
enum class WindowState { gone, unmapped, mapped };
WindowState window_state(unsigned long window, const std::string& display = "");

}  // namespace talv::test
