#include "support/x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talv::test {

bool request_window_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return ok != 0;
}

bool window_mapped(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XWindowAttributes attributes{};
  Status ok = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
  XCloseDisplay(display);
  return ok != 0 && attributes.map_state == IsViewable;
}

}  // namespace talv::test
