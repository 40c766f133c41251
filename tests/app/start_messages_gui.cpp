// A start of the real program says nothing on standard error, no GTK or GDK warning or critical:
// under X11 with and without an XEmbed tray (trayer), and on Wayland (weston with a seat, nested in
// a private Xvfb, as a desktop session has one).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/xembed_tray.hpp"
#include "support/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<ProgramRun> start_logged(const fs::path& log, const std::map<std::string, std::string>& env) {
  return std::make_unique<ProgramRun>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" 2>\"$1\"", program_path(), log.string()}, env);
}

TEST(StartMessages, AnX11StartWithAndWithoutAnXEmbedTrayLogsNoWarningOrCritical) {
  for (bool tray_host : {false, true}) {
    SCOPED_TRACE(tray_host ? "trayer holds the XEmbed tray" : "no tray host");
    PrivateXServer x;
    ASSERT_FALSE(x.display.empty()) << "no private X server could be started";
    std::unique_ptr<Trayer> trayer;
    if (tray_host) {
      trayer = std::make_unique<Trayer>(x.display);
      ASSERT_TRUE(trayer->up) << "trayer did not come up";
    }
    TempFolder home;
    auto env = fresh_env(home.path());
    env["DISPLAY"] = x.display;
    env["GDK_BACKEND"] = "x11";
    const fs::path log = home.path() / "stderr.log";
    auto first = start_logged(log, env);
    ASSERT_NE(wait_for([&] { return main_window_of(first->pid(), x.display); }, 60s), 0u) << read_text_file(log);
    if (tray_host) {
      ASSERT_TRUE(wait_for([&] { return tray_icon_embedded(first->pid(), x.display); }, 20s))
          << "the tray icon was not embedded";
    }
    // A second start goes through the first's main loop, which has then handled what the X server
    // sent before (the icon's map among it).
    auto second = start_logged(home.path() / "second.log", env);
    EXPECT_EQ(second->wait_exit(30s), 0);
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(20s), 0);
    EXPECT_EQ(glib_complaints(read_text_file(log)), "");
    EXPECT_EQ(glib_complaints(read_text_file(home.path() / "second.log")), "");
  }
}

// weston on its X11 back end: a Wayland compositor with a keyboard and a pointer, in a runtime
// folder apart from the program's.
struct NestedWeston {
  PrivateXServer x;
  TempFolder runtime;
  std::unique_ptr<ProgramRun> server;
  std::string socket;  // absolute path: what WAYLAND_DISPLAY names

  NestedWeston() {
    if (x.display.empty()) return;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string name = "talv-wl-" + std::to_string(getpid());
    server = std::make_unique<ProgramRun>(
        "/usr/bin/weston",
        std::vector<std::string>{"--backend=x11-backend.so", "--socket=" + name, "--idle-time=0",
                                 "--log=" + (runtime.path() / "weston.log").string()},
        std::map<std::string, std::string>{
            {"XDG_RUNTIME_DIR", runtime.path().string()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", x.display}});
    const fs::path path = runtime.path() / name;
    if (wait_for([&] { return fs::exists(path) || !server->running(); }, 20s) && server->running())
      socket = path.string();
  }
};

// The program's main view has its web process once the window stands.
bool has_web_process_child(pid_t parent) {
  return !shell_output("pgrep -P " + std::to_string(parent) + " WebKitWebProces").empty();
}

TEST(StartMessages, AWaylandStartLogsNoWarningOrCritical) {
  NestedWeston weston;
  ASSERT_FALSE(weston.socket.empty()) << "weston did not start on its X11 back end";
  TempFolder home;
  auto env = fresh_env(home.path());
  env["WAYLAND_DISPLAY"] = weston.socket;
  env["DISPLAY"] = "";
  const fs::path log = home.path() / "stderr.log";
  auto first = std::make_unique<ProgramRun>(
      "/bin/sh",
      std::vector<std::string>{"-c", "unset DISPLAY GDK_BACKEND; exec \"$0\" 2>\"$1\"", program_path(), log.string()},
      env);
  ASSERT_TRUE(wait_for([&] { return has_web_process_child(first->pid()); }, 60s)) << read_text_file(log);
  auto second = std::make_unique<ProgramRun>(
      "/bin/sh",
      std::vector<std::string>{"-c", "unset DISPLAY GDK_BACKEND; exec \"$0\" 2>\"$1\"", program_path(),
                               (home.path() / "second.log").string()},
      env);
  EXPECT_EQ(second->wait_exit(30s), 0);
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(20s), 0);
  EXPECT_EQ(glib_complaints(read_text_file(log)), "");
  EXPECT_EQ(glib_complaints(read_text_file(home.path() / "second.log")), "");
}

}  // namespace
}  // namespace talv::test
