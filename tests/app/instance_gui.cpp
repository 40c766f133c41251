// Close to tray, a second start, and the restart, with the real program (and a probe for the restart).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "support/x11_window.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> private_env(const TempFolder& home) {
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", ""},
          {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
          {"XDG_CACHE_HOME", (home.path() / "cache").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

unsigned long main_window_of(pid_t pid) {
  std::string out = shell_output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '聚合社交' 2>/dev/null | head -1");
  return out.empty() ? 0 : std::stoul(out);
}

TEST(Instance, CloseHidesAndASecondStartBringsTheWindowBack) {
  TempFolder home;
  auto env = private_env(home);
  ProgramRun first(program_path(), {}, env);
  unsigned long window = wait_for([&] { return main_window_of(first.pid()); }, 30s);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return window_mapped(window); }, 10s))
      << window << " " << shell_output("xwininfo -id " + std::to_string(window) + " | grep -i 'map state'");

  ASSERT_TRUE(request_window_close(window));
  EXPECT_TRUE(wait_for([&] { return !window_mapped(window); }, 10s)) << "close did not hide the window";
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(first.running()) << "closing the window ended the program";

  ProgramRun second(program_path(), {"--ignored", "argument"}, env);
  EXPECT_EQ(second.wait_exit(20s), 0);
  EXPECT_TRUE(wait_for([&] { return window_mapped(window); }, 10s)) << "the second start did not show the window";
  // One main window on the display: the second start opened none of its own.
  EXPECT_EQ(shell_output("xdotool search --onlyvisible --name '岚屿笺 · 聚合社交与实时翻译' 2>/dev/null | wc -l"), "1\n");

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0);
}

TEST(Instance, StaleSocketAndGarbageOnTheSocketDoNotBlockOrBreakTheFirst) {
  TempFolder home;
  auto env = private_env(home);
  fs::path run = home.path() / "run";
  std::ofstream(run / "com.talvenor.app.sock") << "a regular file where the socket goes";
  ProgramRun first(program_path(), {}, env);
  unsigned long window = wait_for([&] { return main_window_of(first.pid()); }, 30s);
  ASSERT_NE(window, 0u) << "a stale socket file blocked the start";
  // Garbage, an oversized message, and a connection that never writes.
  shell_output("head -c 200000 /dev/urandom | socat -u - UNIX-CONNECT:" + (run / "com.talvenor.app.sock").string() +
               " 2>/dev/null");
  shell_output("printf 'not json' | socat -u - UNIX-CONNECT:" + (run / "com.talvenor.app.sock").string());
  ProgramRun silent("/usr/bin/socat", {"-u", "EXEC:sleep 5", "UNIX-CONNECT:" + (run / "com.talvenor.app.sock").string()}, {});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first.running());
  ProgramRun second(program_path(), {}, env);
  EXPECT_EQ(second.wait_exit(20s), 0);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0);
}

std::vector<int> probe_pids(const fs::path& dir) {
  std::vector<int> pids;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("pid-")) pids.push_back(std::stoi(name.substr(4)));
  }
  return pids;
}

TEST(Instance, RestartComesUpAsTheOnlyInstanceWithANewPid) {
  TempFolder home;
  fs::path dir = home.path() / "probe";
  fs::create_directories(dir);
  std::ofstream(dir / "restart-once") << "";
  auto env = private_env(home);
  ProgramRun probe(TALV_RELAUNCH_PROBE, {dir.string()}, env);
  EXPECT_EQ(probe.wait_exit(20s), 0);  // the first process ends with 0 after starting the next
  std::vector<int> pids = wait_for(
      [&] {
        auto p = probe_pids(dir);
        return p.size() == 2 ? p : std::vector<int>{};
      },
      20s);
  ASSERT_EQ(pids.size(), 2u);
  int restarted = pids[0] == probe.pid() ? pids[1] : pids[0];
  EXPECT_NE(restarted, probe.pid());
  EXPECT_EQ(kill(restarted, 0), 0) << "the restarted process is not running";
  EXPECT_FALSE(fs::exists(dir / "handed-over")) << "the restart was taken for a second start";
  // No descriptor of the old process leaked into the new one.
  std::ifstream first_count(dir / ("pid-" + std::to_string(probe.pid())));
  std::ifstream second_count(dir / ("pid-" + std::to_string(restarted)));
  int before = 0, after = 0;
  first_count >> before;
  second_count >> after;
  EXPECT_LE(after, before);
  // A further start now hands over to the restarted one.
  ProgramRun again(TALV_RELAUNCH_PROBE, {dir.string()}, env);
  EXPECT_EQ(again.wait_exit(20s), 0);
  EXPECT_TRUE(fs::exists(dir / "handed-over"));
  kill(restarted, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return kill(restarted, 0) != 0; }, 10s));
}

}  // namespace
}  // namespace talv::test
