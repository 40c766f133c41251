#pragma once
// A private D-Bus session bus for one test: the real dbus-daemon on a socket in the test's folder,
// and the test's own connection to it (null when either could not be made).
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/program_run.hpp"

namespace talv::test {

struct PrivateBus {
  std::string address;
  std::unique_ptr<ProgramRun> daemon;
  GDBusConnection* connection = nullptr;

  explicit PrivateBus(const std::filesystem::path& folder) {
    std::filesystem::path socket = folder / "bus";
    address = "unix:path=" + socket.string();
    // Services the bus activates (the accessibility bus and its registry among them) inherit the
    // daemon's output and may outlive the test; on the test's own output they would keep ctest
    // waiting for it to close.
    daemon = std::make_unique<ProgramRun>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec /usr/bin/dbus-daemon --session --nofork --nopidfile --nosyslog '--address=" +
                                           address + "' >/dev/null 2>&1"},
        std::map<std::string, std::string>{});
    using namespace std::chrono_literals;
    if (!wait_for([&] { return std::filesystem::exists(socket); }, 10s)) return;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~PrivateBus() {
    if (!connection) return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
};

}  // namespace talv::test
