/*
 * Keeps, for each web view, a record of its last real input, stored in the view's object data and
 * deleted with it, and answers from it whether a page may use that input now. Button presses and
 * activating keys that were not sent by another client bump a serial and stamp the monotonic time.
 * An input is fresh for a use while within that use's bound and not yet taken for it. Open-window
 * marks are cleared by the window's destroy signal through a weak pointer. Without
 * follow_user_input on the view, every query is false.
 */
#include "platform/user_action.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace talv::platform {
namespace {

constexpr const char* user_actions_key = "talv-user-actions";

struct UserActions {
  gint64 last_us = 0;        // monotonic time of the last real input
  std::uint64_t serial = 0;  // which input that was; 0: none yet
  std::array<std::uint64_t, static_cast<std::size_t>(UserActionUse::count)> used{};
  std::array<bool, static_cast<std::size_t>(UserActionUse::count)> open{};
  // The shared pointer dies with this struct, so OpenMark's weak copies then fail to lock instead
  // of reaching freed memory.
  std::shared_ptr<UserActions*> self = std::make_shared<UserActions*>(this);  // gone with the view
};

struct OpenMark {
  std::weak_ptr<UserActions*> actions;
  UserActionUse use;
};

void window_destroyed_cb(GtkWidget*, gpointer data) {
  auto* mark = static_cast<OpenMark*>(data);
  if (auto actions = mark->actions.lock()) (*actions)->open[static_cast<std::size_t>(mark->use)] = false;
}

UserActions* actions_of(WebKitWebView* view) {
  return view ? static_cast<UserActions*>(g_object_get_data(G_OBJECT(view), user_actions_key)) : nullptr;
}

void note_input(GtkWidget* widget) {
  if (auto* actions = actions_of(WEBKIT_WEB_VIEW(widget))) {
    actions->last_us = g_get_monotonic_time();
    ++actions->serial;
  }
}

// An event another client sent (XSendEvent) is marked so; only the server's own input counts.
gboolean button_press_cb(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // The extra double- and triple-click events that GTK adds are not counted, though each
  // underlying press is.
  if (!event->send_event && event->type == GDK_BUTTON_PRESS) note_input(widget);
  return FALSE;
}

bool activating_key(const GdkEventKey* event) {
  if (event->state & GDK_CONTROL_MASK) return true;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return true;
    default:
      return false;
  }
}

// Plain typing is no request: a page would otherwise get an action for every letter of a message.
gboolean key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (!event->send_event && activating_key(event)) note_input(widget);
  return FALSE;
}

bool fresh(const UserActions& actions, UserActionUse use) {
  const auto bound = use == UserActionUse::download ? download_action_bound : user_action_bound;
  const gint64 bound_us = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  // Serial 0 means no input yet. Example: an input at 5 s with serial 3 is fresh for print until
  // 15 s, and for download until 35 s, unless used[print] already holds 3.
  return actions.serial != 0 && g_get_monotonic_time() - actions.last_us <= bound_us &&
         actions.used[static_cast<std::size_t>(use)] != actions.serial;
}

}  // namespace

void follow_user_input(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), user_actions_key, new UserActions{},
                         [](gpointer data) { delete static_cast<UserActions*>(data); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(button_press_cb), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(key_press_cb), nullptr);
}

bool user_action_pending(WebKitWebView* view, UserActionUse use) {
  const UserActions* actions = actions_of(view);
  return actions && fresh(*actions, use);
}

bool take_user_action(WebKitWebView* view, UserActionUse use) {
  UserActions* actions = actions_of(view);
  if (!actions || !fresh(*actions, use)) return false;
  actions->used[static_cast<std::size_t>(use)] = actions->serial;
  return true;
}

bool view_has_open(WebKitWebView* view, UserActionUse use) {
  const UserActions* actions = actions_of(view);
  return actions && actions->open[static_cast<std::size_t>(use)];
}

void mark_open_until_destroyed(WebKitWebView* view, UserActionUse use, GtkWidget* window) {
  UserActions* actions = actions_of(view);
  if (!actions) return;
  actions->open[static_cast<std::size_t>(use)] = true;
  // Each connection owns its OpenMark, which is deleted when the handler is disconnected, at the
  // latest with the window.
  g_signal_connect_data(window, "destroy", G_CALLBACK(window_destroyed_cb), new OpenMark{actions->self, use},
                        [](gpointer data, GClosure*) { delete static_cast<OpenMark*>(data); }, GConnectFlags{});
}

}  // namespace talv::platform
