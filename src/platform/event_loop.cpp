#include "platform/event_loop.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/runtime.hpp"

namespace talv::platform {
namespace {

// UI thread only.
ExitRequestHandler exit_handler;
std::vector<std::function<void()>> cleanups;
bool cleaned_up = false;
int exit_code = 0;
GMainLoop* loop = nullptr;

gboolean signal_cb(gpointer) {
  // A signal is an exit with a code: the handler sees it but never blocks it.
  request_exit(session_end_exit_code);
  return G_SOURCE_CONTINUE;
}

// The desktop session ended under us (the X server went away). Xlib allows no return from this
// handler and GDK can make no further call, so the loop cannot run on: the clean-up releases the
// instance lock and socket and stops the relays, then the process ends with the session's code.
int display_lost_cb(Display*) {
  run_cleanup();
  std::fflush(nullptr);
  _exit(session_end_exit_code);
}

// A display closed on purpose leaves the loop usable: the exit goes through it.
void display_closed_cb(GdkDisplay*, gboolean, gpointer) { request_exit(session_end_exit_code); }

void handle_exit_request(std::optional<int> code) {
  if (exit_handler && exit_handler(code) && !code) return;
  exit_code = code.value_or(0);
  if (loop && g_main_loop_is_running(loop)) {
    g_main_loop_quit(loop);
  } else {
    run_cleanup();
    std::exit(exit_code);
  }
}

}  // namespace

Result<void> init_ui() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open the display ") + (display && *display ? display : "(DISPLAY is not set)"));
  }
  GdkDisplay* display = gdk_display_get_default();
  g_signal_connect(display, "closed", G_CALLBACK(display_closed_cb), nullptr);
  // GDK's own handler ends the process at once with 1, leaving the relays and the instance
  // socket behind; ours replaces it (GDK installs its handler when the display opens).
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(display_lost_cb);
  return {};
}

int run_event_loop(std::function<void()> on_ready) {
  loop = g_main_loop_new(nullptr, FALSE);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, signal_cb, nullptr);
  on_ui(std::move(on_ready));
  g_main_loop_run(loop);
  run_cleanup();
  return exit_code;
}

void set_exit_request_handler(ExitRequestHandler handler) { exit_handler = std::move(handler); }

void request_exit(std::optional<int> code) {
  if (on_ui_thread())
    handle_exit_request(code);
  else
    on_ui([code] { handle_exit_request(code); });
}

void add_cleanup(std::function<void()> fn) { cleanups.push_back(std::move(fn)); }

void run_cleanup() {
  if (cleaned_up) return;
  cleaned_up = true;
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
}

}  // namespace talv::platform
