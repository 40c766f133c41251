#pragma once
// Asks a top-level window to close the way a window manager does (WM_DELETE_WINDOW), on $DISPLAY.
#include <string>

namespace talv::test {

bool request_window_close(unsigned long window);
bool window_mapped(unsigned long window);

}  // namespace talv::test
