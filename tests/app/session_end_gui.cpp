// The end of the desktop session as a session manager announces it over D-Bus. No session manager
// can run here (it would need a whole desktop), so this test plays its part of the exchange on a
// private bus; the real program and dbus-daemon are the other peers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/private_bus.hpp"
#include "platform/session_test_support.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

constexpr const char* manager_xml = R"(
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
  </interface>
</node>)";
constexpr const char* client_xml = R"(
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" name="is_ok" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u" name="flags"/></signal>
    <signal name="EndSession"><arg type="u" name="flags"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>)";
constexpr const char* client_path = "/org/gnome/SessionManager/Client1";

// What the manager saw of the program. Others register too (the accessibility bus launcher that
// GTK starts); every client gets the same object path and signals go to the program's name only.
struct Manager {
  std::string client_name;      // the program's unique bus name once it registered
  int registrations = 0;        // the program's RegisterClient calls
  std::string startup_id;       // the id the program presented
  std::vector<bool> responses;  // the program's EndSessionResponse is_ok values, in order
};

void manager_call_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* m = static_cast<Manager*>(data);
  if (std::string_view(method) == "RegisterClient") {
    const char* app_id = nullptr;
    const char* startup_id = nullptr;
    g_variant_get(params, "(&s&s)", &app_id, &startup_id);
    if (std::string_view(app_id) == "com.talvenor.app") {
      m->client_name = sender;
      m->startup_id = startup_id;
      ++m->registrations;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client_path));
  } else {
    gboolean ok = FALSE;
    g_variant_get(params, "(b&s)", &ok, nullptr);
    if (sender == m->client_name) m->responses.push_back(ok);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void export_object(GDBusConnection* bus, const char* xml, const char* path, Manager* m) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable{manager_call_cb, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, m, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void emit(GDBusConnection* bus, const std::string& to, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus, to.c_str(), client_path, "org.gnome.SessionManager.ClientPrivate", signal, args,
                                nullptr);
}

TEST(SessionEnd, TheProgramAgreesToTheQueryAndEndsWithZeroWhenTheSessionEnds) {
  TempFolder home;
  PrivateBus private_bus(home.path());
  GDBusConnection* bus = private_bus.connection;
  ASSERT_NE(bus, nullptr) << "no private session bus";
  Manager manager;
  export_object(bus, manager_xml, "/org/gnome/SessionManager", &manager);
  export_object(bus, client_xml, client_path, &manager);
  bool owned = false;
  g_bus_own_name_on_connection(
      bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
      nullptr);
  ASSERT_TRUE(pump_until([&] { return owned; }, 10s));

  auto env = fresh_env(home.path());
  env["DBUS_SESSION_BUS_ADDRESS"] = private_bus.address;
  env["DESKTOP_AUTOSTART_ID"] = "test-startup-id";
  ProgramRun program(program_path(), {}, env);
  ASSERT_TRUE(pump_until([&] { return manager.registrations > 0; }, 40s)) << "the program never registered";
  EXPECT_EQ(manager.registrations, 1);
  EXPECT_EQ(manager.startup_id, "test-startup-id");

  // A logout asks first: the program agrees at once and keeps running until the end itself.
  emit(bus, manager.client_name, "QueryEndSession", g_variant_new("(u)", 0u));
  ASSERT_TRUE(pump_until([&] { return manager.responses.size() == 1; }, 10s)) << "no answer to the query";
  EXPECT_TRUE(manager.responses[0]);
  EXPECT_TRUE(program.running());

  emit(bus, manager.client_name, "EndSession", g_variant_new("(u)", 0u));
  ASSERT_TRUE(pump_until([&] { return manager.responses.size() == 2; }, 10s)) << "no answer to the end";
  EXPECT_TRUE(manager.responses[1]);
  std::optional<int> code;
  pump_until([&] { return (code = program.wait_exit(0ms)).has_value(); }, 15s);
  EXPECT_EQ(code, 0) << "the program did not end with 0 when the session ended";
  EXPECT_FALSE(fs::exists(home.path() / ".local" / "share" / "com.talvenor.app" / "instance.sock"))
      << "the clean-up did not run";
}

}  // namespace
}  // namespace talv::test
