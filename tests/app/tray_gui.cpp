// The tray icon with real hosts: a StatusNotifier watcher on a private session bus (the item
// registers and its menu, driven through the real com.canonical.dbusmenu interface, shows the window
// and quits) and trayer's XEmbed tray on a private X server. Closing the window hides it while a
// host shows the icon and ends the program while none does, as hosts come and go; the program says
// nothing on standard error on the way.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <thread>

#include "app/main_window_close.hpp"
#include "app/private_bus.hpp"
#include "app/xembed_tray.hpp"
#include "support/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "support/x11_window.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

Variant call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
             const char* method, GVariant* args, const char* reply_type) {
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  return Variant(reply);
}

// The value of a property, or null when the peer does not answer.
Variant property(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                 const char* key) {
  Variant reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, key),
                       "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  Variant reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", name), "(b)");
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// The first item the watcher holds, as "bus name" and "object path". The standard list may hold
// the bus name alone; this watcher keeps the pairs in a list of its own. Where it has that list,
// only that list counts: an item registering between two reads would otherwise be taken from the
// standard one, at a path it does not have.
std::pair<std::string, std::string> registered_item(GDBusConnection* bus) {
  if (Variant entries = property(bus, watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisteredSNIEntries")) {
    if (g_variant_n_children(entries.get()) == 0) return {};
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get_child(entries.get(), 0, "(&s&s)", &name, &path);
    return {name, path};
  }
  Variant items = property(bus, watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisteredStatusNotifierItems");
  if (!items || g_variant_n_children(items.get()) == 0) return {};
  const char* first = nullptr;
  g_variant_get_child(items.get(), 0, "&s", &first);
  std::string entry = first;
  auto slash = entry.find('/');
  if (slash == std::string::npos) return {entry, "/StatusNotifierItem"};
  return {entry.substr(0, slash), entry.substr(slash)};
}

// Menu labels to dbusmenu item ids, from the whole layout.
void collect_labels(GVariant* node, std::map<std::string, int>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const char* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) out[label] = id;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    collect_labels(child, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

std::map<std::string, int> menu_items(GDBusConnection* bus, const std::string& name, const std::string& menu_path) {
  const char* none[] = {nullptr};
  Variant layout = call(bus, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                        g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  std::map<std::string, int> labels;
  if (!layout) return labels;
  GVariant* root = g_variant_get_child_value(layout.get(), 1);
  collect_labels(root, labels);
  g_variant_unref(root);
  return labels;
}

// What a host sends when the user picks an entry.
bool click(GDBusConnection* bus, const std::string& name, const std::string& menu_path, int id) {
  return bool(call(bus, name, menu_path, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr));
}

// The program with its standard error in log.
std::unique_ptr<ProgramRun> start_logged(const fs::path& log, const std::map<std::string, std::string>& env) {
  return std::make_unique<ProgramRun>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" 2>\"$1\"", program_path(), log.string()}, env);
}

TEST(StatusNotifierTray, ItemRegistersWithTheWatcherAndItsMenuShowsTheWindowAndQuits) {
  TempFolder home;
  auto env = fresh_env(home.path());
  PrivateBus bus(home.path());
  ASSERT_NE(bus.connection, nullptr) << "no private session bus";
  ProgramRun watcher("/usr/bin/status-notifier-watcher", {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}});

  ASSERT_TRUE(wait_for([&] { return name_has_owner(bus.connection, watcher_name); }, 15s)) << "the watcher never came up";

  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  const fs::path log = home.path() / "stderr.log";
  ProgramRun program("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", program_path(), log.string()}, env);
  std::pair<std::string, std::string> item;
  wait_for([&] { return !(item = registered_item(bus.connection)).first.empty(); }, 30s);
  const std::string name = item.first, path = item.second;
  ASSERT_FALSE(name.empty()) << "the tray item never registered with the watcher\n" << read_text_file(log);

  Variant id = property(bus.connection, name, path, "org.kde.StatusNotifierItem", "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id.get(), nullptr), "main-tray");
  Variant menu = property(bus.connection, name, path, "org.kde.StatusNotifierItem", "Menu");
  ASSERT_TRUE(menu);
  std::string menu_path = g_variant_get_string(menu.get(), nullptr);
  // The menu is attached by set-up, after the item first appears.
  std::map<std::string, int> items;
  wait_for([&] { return (items = menu_items(bus.connection, name, menu_path)).size() >= 2; }, 20s);
  ASSERT_TRUE(items.contains("显示主窗口") && items.contains("退出岚屿笺")) << items.size() << " menu entries";
  Variant status = property(bus.connection, name, path, "org.kde.StatusNotifierItem", "Status");
  ASSERT_TRUE(status);
  EXPECT_STREQ(g_variant_get_string(status.get(), nullptr), "Active");
  // An item has no tooltip; the title stands in for it.
  Variant title = property(bus.connection, name, path, "org.kde.StatusNotifierItem", "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "岚屿笺（关闭窗口后仍在托盘运行）");

  unsigned long window = wait_for([&] { return main_window_of(program.pid()); }, 30s);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return window_mapped(window); }, 10s));
  ASSERT_TRUE(request_window_close(window));
  ASSERT_TRUE(wait_for([&] { return !window_mapped(window); }, 10s)) << "close did not hide the window";

  ASSERT_TRUE(click(bus.connection, name, menu_path, items["显示主窗口"]));
  EXPECT_TRUE(wait_for([&] { return window_mapped(window); }, 10s)) << "显示主窗口 did not show the window";

  ASSERT_TRUE(request_window_close(window));
  ASSERT_TRUE(wait_for([&] { return !window_mapped(window); }, 10s));
  // The host waits for the answer to its click; the program must send it before it ends.
  ASSERT_TRUE(click(bus.connection, name, menu_path, items["退出岚屿笺"]));
  EXPECT_EQ(program.wait_exit(15s), 0) << "退出岚屿笺 did not end the program with 0";
  EXPECT_EQ(glib_complaints(read_text_file(log)), "");
}

std::unique_ptr<ProgramRun> start_watcher(const PrivateBus& bus) {
  return std::make_unique<ProgramRun>("/usr/bin/status-notifier-watcher", std::vector<std::string>{},
                                      std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
}

// The watcher has taken the item, and the program has answered a call since (its menu's layout),
// so it has handled the watcher's answer to its registration too.
bool item_taken(GDBusConnection* bus) {
  std::pair<std::string, std::string> item;
  if (!wait_for([&] { return !(item = registered_item(bus)).first.empty(); }, 30s)) return false;
  Variant menu = property(bus, item.first, item.second, "org.kde.StatusNotifierItem", "Menu");
  if (!menu) return false;
  const std::string menu_path = g_variant_get_string(menu.get(), nullptr);
  return wait_for([&] { return menu_items(bus, item.first, menu_path).size() >= 2; }, 20s);
}

TEST(StatusNotifierTray, CloseHidesWhileAWatcherHoldsTheItemAndEndsTheProgramOnceTheWatcherIsGone) {
  PrivateXServer x;  // no XEmbed tray on it: once the watcher goes, nothing shows the icon
  ASSERT_FALSE(x.display.empty()) << "no private X server could be started";
  TempFolder home;
  auto env = fresh_env(home.path());
  PrivateBus bus(home.path());
  ASSERT_NE(bus.connection, nullptr) << "no private session bus";
  auto watcher = start_watcher(bus);
  ASSERT_TRUE(wait_for([&] { return name_has_owner(bus.connection, watcher_name); }, 15s)) << "the watcher never came up";
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  env["DISPLAY"] = x.display;
  env["GDK_BACKEND"] = "x11";
  const fs::path log = home.path() / "stderr.log";
  auto program = start_logged(log, env);
  ASSERT_TRUE(item_taken(bus.connection)) << "the watcher never took the item\n" << read_text_file(log);
  EXPECT_EQ(close_main_window(*program, x.display), WindowState::unmapped) << "close did not hide the window";
  ASSERT_TRUE(show_by_second_start(*program, x.display, env));

  // The watcher goes and another comes: the item registers with it and close hides again.
  watcher->signal(SIGTERM);
  ASSERT_TRUE(watcher->wait_exit(10s));
  ASSERT_TRUE(wait_for([&] { return !name_has_owner(bus.connection, watcher_name); }, 10s));
  watcher = start_watcher(bus);
  ASSERT_TRUE(item_taken(bus.connection)) << "the item did not register with the new watcher\n" << read_text_file(log);
  EXPECT_EQ(close_main_window(*program, x.display), WindowState::unmapped) << "close did not hide the window";
  ASSERT_TRUE(show_by_second_start(*program, x.display, env));

  // The watcher goes for good: closing the window ends the program as the tray menu's quit does.
  watcher->signal(SIGTERM);
  ASSERT_TRUE(watcher->wait_exit(10s));
  EXPECT_EQ(close_until_exit(*program, x.display, env), 0) << "closing the window did not end the program";
  // status-notifier-watcher owns its name a moment before it serves its object, so AppIndicator may
  // warn of a refused registration, which the program then makes again.
  std::istringstream logged(glib_complaints(read_text_file(log)));
  std::string complaints;
  for (std::string line; std::getline(logged, line);)
    if (line.find("Unable to connect to the Notification Watcher") == std::string::npos) complaints += line + "\n";
  EXPECT_EQ(complaints, "");
}

TEST(XEmbedTray, CloseEndsTheProgramWhileNoTrayEmbedsTheIconAndHidesWhileOneDoes) {
  PrivateXServer x;
  ASSERT_FALSE(x.display.empty()) << "no private X server could be started";
  TempFolder home;
  auto env = fresh_env(home.path());  // no session bus: the XEmbed icon
  env["DISPLAY"] = x.display;
  env["GDK_BACKEND"] = "x11";
  {
    SCOPED_TRACE("no tray at start");
    const fs::path log = home.path() / "first.log";
    auto program = start_logged(log, env);
    ASSERT_NE(wait_for([&] { return main_window_of(program->pid(), x.display); }, 60s), 0u) << read_text_file(log);
    EXPECT_EQ(close_main_window(*program, x.display), WindowState::gone) << "close hid the window with no tray to bring it back";
    EXPECT_EQ(program->wait_exit(20s), 0);
    EXPECT_EQ(glib_complaints(read_text_file(log)), "");
  }
  {
    SCOPED_TRACE("a tray comes, then goes");
    const fs::path log = home.path() / "second.log";
    auto program = start_logged(log, env);
    ASSERT_NE(wait_for([&] { return main_window_of(program->pid(), x.display); }, 60s), 0u) << read_text_file(log);
    auto trayer = std::make_unique<Trayer>(x.display);
    ASSERT_TRUE(trayer->up) << "trayer did not come up";
    ASSERT_TRUE(wait_for([&] { return tray_icon_embedded(program->pid(), x.display); }, 20s))
        << "the tray icon was not embedded";
    EXPECT_EQ(close_main_window(*program, x.display), WindowState::unmapped) << "close did not hide the window";
    ASSERT_TRUE(show_by_second_start(*program, x.display, env));

    trayer->run->signal(SIGTERM);
    ASSERT_TRUE(trayer->run->wait_exit(10s));
    EXPECT_EQ(close_until_exit(*program, x.display, env), 0) << "closing the window did not end the program";
    EXPECT_EQ(glib_complaints(read_text_file(log)), "");
  }
}

}  // namespace
}  // namespace talv::test
