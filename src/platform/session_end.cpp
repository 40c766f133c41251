#include "platform/session_end.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/event_loop.hpp"

namespace talv::platform {
namespace {

constexpr const char* manager_name = "org.gnome.SessionManager";
constexpr const char* manager_path = "/org/gnome/SessionManager";
constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";

GDBusConnection* bus = nullptr;
std::string client_path;

void respond_ok() {
  g_dbus_connection_call(bus, manager_name, client_path.c_str(), client_interface, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

void client_signal_cb(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* signal, GVariant*,
                      gpointer) {
  if (client_path.empty() || client_path != path) return;
  std::string_view name = signal;
  if (name == "QueryEndSession") {
    respond_ok();  // closing to the tray loses nothing: never delay the logout
  } else if (name == "EndSession") {
    respond_ok();
    request_exit(session_end_exit_code);
  } else if (name == "Stop") {
    request_exit(session_end_exit_code);
  }
}

void registered_cb(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  // No manager (or it refused us): the signals and the display going away still end the program.
  if (!reply) return;
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  client_path = path;
  g_variant_unref(reply);
}

}  // namespace

void register_with_session_manager(std::string_view app_id) {
  if (bus) return;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // GIO writes from a thread of its own: the answer to EndSession, sent just before the exit it
  // asks for, would otherwise be lost with the process and keep the logout waiting.
  add_cleanup([] { g_dbus_connection_flush_sync(bus, nullptr, nullptr); });
  // Subscribed before registering: the manager may signal as soon as it has answered.
  g_dbus_connection_signal_subscribe(bus, manager_name, client_interface, nullptr, nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, client_signal_cb, nullptr, nullptr);
  const char* startup_id = g_getenv("DESKTOP_AUTOSTART_ID");
  std::string id(app_id);
  g_dbus_connection_call(bus, manager_name, manager_path, manager_name, "RegisterClient",
                         g_variant_new("(ss)", id.c_str(), startup_id ? startup_id : ""), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, registered_cb, nullptr);
  // The id is this process's alone; a child started later must not present it again.
  g_unsetenv("DESKTOP_AUTOSTART_ID");
}

}  // namespace talv::platform
