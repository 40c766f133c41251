/*
 * Sends a window the WM_DELETE_WINDOW client message a window manager would, and reads whether a
 * window still exists and is viewable. Each call opens its own connection to the named display (or
 * $DISPLAY when the name is empty) and closes it before returning.
 */
#include "support/x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talv::test {
namespace {

Display* open_display(const std::string& name) { return XOpenDisplay(name.empty() ? nullptr : name.c_str()); }

// Xlib's own handler ends the process on the BadWindow of a window that is gone.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool request_window_close(unsigned long window, const std::string& display_name) {
  Display* display = open_display(display_name);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // A nonzero status only means the event was converted and queued; XFlush sends it before the
  // connection closes.
  Status ok = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return ok != 0;
}

WindowState window_state(unsigned long window, const std::string& display_name) {
  Display* display = open_display(display_name);
  if (!display) return WindowState::gone;
  auto previous = XSetErrorHandler(ignore_x_error);
  XWindowAttributes attributes{};
  Status ok = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
  // XSync makes any BadWindow reach ignore_x_error before the previous handler comes back.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  if (ok == 0) return WindowState::gone;
  // A window mapped under an unmapped parent is IsUnviewable, so it counts as unmapped.
  return attributes.map_state == IsViewable ? WindowState::mapped : WindowState::unmapped;
}

bool window_mapped(unsigned long window, const std::string& display) {
  return window_state(window, display) == WindowState::mapped;
}

}  // namespace talv::test
