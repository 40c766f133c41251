#include "platform/event_loop.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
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

// On Wayland GDK has no handler to replace: once the compositor is gone it logs a message and calls
// _exit(1), from its source's prepare (a failed flush) or check (a failed read). This source watches
// the same socket at a higher priority. GLib prepares and checks sources in priority order and skips
// the lower ones once a higher one is ready, so GDK's never runs on a dead connection: the clean-up
// runs and the session's code ends the process.
struct CompositorWatch {
  GSource source;
  GPollFD fd;
};

bool compositor_gone(const CompositorWatch* watch) {
  pollfd probe{watch->fd.fd, 0, 0};
  return poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR));
}

gboolean compositor_watch_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return compositor_gone(reinterpret_cast<CompositorWatch*>(source));
}

gboolean compositor_watch_check(GSource* source) {
  return (reinterpret_cast<CompositorWatch*>(source)->fd.revents & (G_IO_HUP | G_IO_ERR)) != 0;
}

gboolean compositor_watch_dispatch(GSource*, GSourceFunc, gpointer) {
  run_cleanup();
  std::fflush(nullptr);
  _exit(session_end_exit_code);
}

GSourceFuncs compositor_watch_funcs{compositor_watch_prepare, compositor_watch_check, compositor_watch_dispatch,
                                    nullptr, nullptr, nullptr};

void watch_compositor(GdkDisplay* display) {
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  if (!connection) return;
  GSource* source = g_source_new(&compositor_watch_funcs, sizeof(CompositorWatch));
  auto* watch = reinterpret_cast<CompositorWatch*>(source);
  watch->fd = GPollFD{wl_display_get_fd(connection), static_cast<gushort>(G_IO_HUP | G_IO_ERR), 0};
  g_source_add_poll(source, &watch->fd);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

std::string env_text(const char* name) {
  const char* value = g_getenv(name);
  return value ? value : "";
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

std::string display_open_failure(const DisplayEnvironment& env) {
  // GDK tries Wayland first, then X11, unless GDK_BACKEND names its own list.
  std::vector<std::string_view> tried;
  if (env.gdk_backend.empty()) {
    tried = {"wayland", "x11"};
  } else {
    std::string_view list = env.gdk_backend;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view name = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      if (name == "*") {
        for (std::string_view any : {"wayland", "x11"})
          if (std::find(tried.begin(), tried.end(), any) == tried.end()) tried.push_back(any);
      } else if ((name == "wayland" || name == "x11") && std::find(tried.begin(), tried.end(), name) == tried.end()) {
        tried.push_back(name);
      }
    }
  }
  std::vector<std::string> parts;
  for (std::string_view backend : tried) {
    if (backend == "wayland") {
      if (env.xdg_runtime_dir.empty())
        parts.push_back("the Wayland display (XDG_RUNTIME_DIR is not set)");
      else
        parts.push_back("the Wayland display " + (env.wayland_display.empty() ? std::string("wayland-0")
                                                                               : env.wayland_display));
    } else {
      parts.push_back(env.x_display.empty() ? std::string("the X11 display (DISPLAY is not set)")
                                            : "the X11 display " + env.x_display);
    }
  }
  if (parts.empty()) return "cannot open a display: GDK_BACKEND=" + env.gdk_backend + " names no display GTK can open";
  std::string text = "cannot open " + parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += (i + 1 == parts.size() ? " nor " : ", ") + parts[i];
  return text;
}

Result<void> init_ui() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(display_open_failure(DisplayEnvironment{env_text("GDK_BACKEND"), env_text("WAYLAND_DISPLAY"),
                                                        env_text("XDG_RUNTIME_DIR"), env_text("DISPLAY")}));
  }
  // GTK's start-up sets the window class to the program name with its first letter capitalised;
  // the desktop entry's StartupWMClass names the program name itself.
  gdk_set_program_class(g_get_prgname());
  GdkDisplay* display = gdk_display_get_default();
  g_signal_connect(display, "closed", G_CALLBACK(display_closed_cb), nullptr);
  // GDK's own handler ends the process at once with 1, leaving the relays and the instance
  // socket behind; ours replaces it (GDK installs its handler when the display opens).
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(display_lost_cb);
  if (GDK_IS_WAYLAND_DISPLAY(display)) watch_compositor(display);
  return {};
}

bool on_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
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
