#pragma once
// The operator's own input on a session view: real X input (XTEST, through xdotool) at a point of
// the view, which reaches GTK as the server's own events, as a user's click or key does. Next to it
// the page's own synthetic events, which never leave the page.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <vector>
#include <string>

#include "platform/gtk_views.hpp"
#include "session_test_support.hpp"
#include "support/private_x_server.hpp"
#include "support/program_run.hpp"

namespace talv::testing_support {

// Real input goes to whatever window is under the pointer: a test that clicks takes an X server of
// its own, before GTK opens a display, so tests run side by side never click into each other.
// No session bus either: one GIO would autolaunch on that display dies with it when the server is
// stopped at exit, and GDBus answers a lost session bus by raising SIGTERM in the exiting test.
inline void own_display() {
  static test::PrivateXServer server;
  if (server.display.empty()) return;
  setenv("DISPLAY", server.display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// Shows the view and waits until it is on screen with its size.
inline bool view_on_screen(platform::ViewId view) {
  if (!platform::show_view(view)) return false;
  WebKitWebView* web = platform::web_view(view);
  return web && pump_until([&] {
           GtkAllocation a;
           gtk_widget_get_allocation(GTK_WIDGET(web), &a);
           GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(web));
           return gtk_widget_get_mapped(GTK_WIDGET(web)) && a.width > 40 && a.height > 40 && w &&
                  gdk_window_is_viewable(w);
         });
}

// Counts, in the page's own world, the trusted presses and keys the page saw.
inline const char* count_real_input =
    "window.__real=0;['mousedown','keydown'].forEach(function(t){addEventListener(t,function(e){"
    "if(e.isTrusted)window.__real++},true)});'ok'";

// A real click of a button (1 left, 3 right; or a click and a key, by xdotool's name) at a point of
// the view (its CSS pixels at scale 1); waits until the page saw it.
inline bool real_click_at(platform::ViewId view, int at_x, int at_y, int button, const std::string& key = "") {
  if (!view_on_screen(view)) return false;
  if (eval(view, "typeof window.__real") != "\"number\"" && eval(view, count_real_input) != "\"ok\"") return false;
  const auto before = eval(view, "window.__real");
  WebKitWebView* web = platform::web_view(view);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web));
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(web), top, at_x, at_y, &x, &y);
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(top));
  // From outside first: a view made where an earlier one was gets its pointer's entry.
  std::string command = "xdotool mousemove 0 0 sleep 0.1 mousemove --window " + std::to_string(xid) + " " + std::to_string(x) + " " +
                        std::to_string(y) + " sleep 0.1 click " + std::to_string(button) + (key.empty() ? "" : " key " + key);
  test::shell_output(command + " 2>&1");
  return pump_until([&] { return eval(view, "window.__real") != before; }, std::chrono::seconds(10));
}
inline bool real_input_at(platform::ViewId view, int at_x, int at_y, const std::string& key = "") {
  return real_click_at(view, at_x, at_y, 1, key);
}
inline bool real_input(platform::ViewId view, const std::string& key = "") { return real_input_at(view, 30, 30, key); }

// The visible top-level windows of a type (GTK_TYPE_PRINT_UNIX_DIALOG …).
inline std::vector<GtkWindow*> shown_windows(GType type) {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i; i = i->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(i->data, type) && gtk_widget_get_visible(GTK_WIDGET(i->data)))
      out.push_back(GTK_WINDOW(i->data));
  g_list_free(all);
  return out;
}

inline void close_shown(GType type) {
  const auto shown = shown_windows(type);
  for (GtkWindow* w : shown) g_object_ref(w);
  for (GtkWindow* w : shown) {
    gtk_widget_destroy(GTK_WIDGET(w));
    g_object_unref(w);
  }
  pump_for(std::chrono::milliseconds(50));
}

// Counts the windows of a type that come up while it lives, closing each at once: WebKit's own
// dialogs run modal in a loop of their own, which would otherwise hold the test. A window counted is
// marked on itself, so a destroyed one leaves no pointer behind to hide a new one at its address.
struct WindowWatch {
  GType type;
  int seen = 0;
  int modal = 0;
  guint timer = 0;
  std::string mark;
  explicit WindowWatch(GType t) : type(t) {
    static int watches = 0;
    mark = "window-watch-" + std::to_string(++watches);
    timer = g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* self = static_cast<WindowWatch*>(data);
      const auto shown = shown_windows(self->type);
      for (GtkWindow* w : shown) g_object_ref(w);  // a dialog's response handler may destroy it
      for (GtkWindow* w : shown) {
        if (!g_object_get_data(G_OBJECT(w), self->mark.c_str())) {
          g_object_set_data(G_OBJECT(w), self->mark.c_str(), self);
          ++self->seen;
          if (gtk_window_get_modal(w)) ++self->modal;
        }
        if (GTK_IS_DIALOG(w)) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        gtk_widget_hide(GTK_WIDGET(w));
      }
      for (GtkWindow* w : shown) g_object_unref(w);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~WindowWatch() { g_source_remove(timer); }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;
};

}  // namespace talv::testing_support
