// The real program on a Wayland compositor: Debian's weston with its headless back end, a
// compositor of the test's own that it can take away under the running program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* weston_path = "/usr/bin/weston";

// weston keeps its socket in a runtime folder apart from the program's, so every socket under the
// program's home is the program's own.
struct HeadlessWeston {
  TempFolder runtime;
  std::unique_ptr<ProgramRun> server;
  std::string socket;  // absolute path: what WAYLAND_DISPLAY names

  HeadlessWeston() {
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string name = "talv-wl-" + std::to_string(getpid());
    server = std::make_unique<ProgramRun>(
        weston_path,
        std::vector<std::string>{"--backend=headless-backend.so", "--socket=" + name, "--idle-time=0",
                                 "--log=" + (runtime.path() / "weston.log").string()},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime.path().string()}, {"WAYLAND_DISPLAY", ""}});
    const fs::path path = runtime.path() / name;
    if (wait_for([&] { return fs::exists(path) || !server->running(); }, 20s) && server->running())
      socket = path.string();
  }
};

std::vector<fs::path> sockets_under(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_socket(ec)) found.push_back(it->path());
  return found;
}

// The program's main view has its web process once the window stands.
bool has_web_process(pid_t parent) {
  std::error_code ec;
  for (auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, the last ')' ends it.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) return true;
  }
  return false;
}

// The program's standard error goes to a file through the shell, which then becomes the program.
// A variable given as empty is removed: GTK reads an empty GDK_BACKEND as a list of no back end.
std::unique_ptr<ProgramRun> start_logged(const fs::path& log, std::map<std::string, std::string> env) {
  std::string script;
  for (const auto& [name, value] : env)
    if (value.empty()) script += "unset " + name + "; ";
  script += "exec \"$0\" 2>\"$1\"";
  return std::make_unique<ProgramRun>("/bin/sh", std::vector<std::string>{"-c", script, program_path(), log.string()},
                                      std::move(env));
}

std::map<std::string, std::string> wayland_env(const fs::path& home, const std::string& display) {
  auto env = fresh_env(home);
  env["WAYLAND_DISPLAY"] = display;
  env["GDK_BACKEND"] = "";  // GTK's own order: Wayland first
  env["DISPLAY"] = "";      // and no X server to fall back on
  return env;
}

TEST(Wayland, TheProgramRunsWithoutATrayIconAndEndsWithZeroWhenTheCompositorGoes) {
  ASSERT_TRUE(fs::exists(weston_path)) << "weston is not installed: run scripts/setup";
  TempFolder home;
  const fs::path log = home.path() / "stderr.log";
  {
    HeadlessWeston weston;
    ASSERT_FALSE(weston.socket.empty()) << "weston did not start";
    auto env = wayland_env(home.path(), weston.socket);
    auto first = start_logged(log, env);
    ASSERT_TRUE(wait_for([&] { return has_web_process(first->pid()); }, 60s)) << read_text_file(log);
    const auto sockets = sockets_under(home.path());
    ASSERT_EQ(sockets.size(), 1u) << "the instance socket is missing";

    // A second start hands over to the running one and ends.
    auto second = start_logged(home.path() / "second.log", env);
    EXPECT_EQ(second->wait_exit(30s), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(first->running());

    // No XEmbed icon was made: it would need an X server, and GTK complains about it on Wayland.
    // (A headless weston has no seat, on which GTK's own focus code logs criticals of its own; a
    // start on a compositor with a seat logs nothing at all: start_messages_gui.cpp.)
    const std::string errors = read_text_file(log);
    EXPECT_EQ(errors.find("Gtk-CRITICAL"), std::string::npos) << errors;

    // The session ends: its compositor goes away under the running program.
    weston.server->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(20s), 0) << "the program did not end with 0 when its compositor went away\n"
                                        << read_text_file(log);
    EXPECT_EQ(sockets_under(home.path()), std::vector<fs::path>{}) << "the instance socket was left behind";
  }
}

// A display that cannot be reached is named in the error, and nothing taken before is left behind.
TEST(Wayland, AnUnreachableDisplayIsNamedAndTheEarlyEndCleansUp) {
  TempFolder home;
  const std::string nowhere = "talv-nowhere-" + std::to_string(getpid());
  struct Case {
    std::map<std::string, std::string> vars;
    std::string names;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", nowhere}, {"GDK_BACKEND", ""}, {"DISPLAY", ""}},
       "cannot open the Wayland display " + nowhere + " nor the X11 display (DISPLAY is not set)"},
      {{{"WAYLAND_DISPLAY", nowhere}, {"GDK_BACKEND", "wayland"}, {"DISPLAY", ":1"}},
       "cannot open the Wayland display " + nowhere + "\n"},
      {{{"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}, {"DISPLAY", ":" + std::to_string(7000 + getpid() % 900)}},
       "cannot open the X11 display :" + std::to_string(7000 + getpid() % 900) + "\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.names);
    auto env = fresh_env(home.path());
    for (auto& [k, v] : c.vars) env[k] = v;
    const fs::path log = home.path() / "stderr.log";
    auto run = start_logged(log, env);
    EXPECT_EQ(run->wait_exit(30s), 1);
    EXPECT_NE(read_text_file(log).find(c.names), std::string::npos) << read_text_file(log);
    EXPECT_EQ(sockets_under(home.path()), std::vector<fs::path>{}) << "the instance socket was left behind";
  }
}

}  // namespace
}  // namespace talv::test
