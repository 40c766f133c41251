// Close to tray, a second start, and the restart, with the real program (and a probe for the restart).
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/program_run.hpp"
#include "support/temp_folder.hpp"
#include "support/x11_window.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Instance, CloseHidesAndASecondStartBringsTheWindowBack) {
  TempFolder home;
  auto env = fresh_env(home.path());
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

// The guard belongs to the data folder: a second start whose XDG_RUNTIME_DIR differs from the first's
// (set, then unset, and the other way round) still finds the first and ends with 0.
TEST(Instance, OneDataFolderRunsOnceWhateverXdgRuntimeDirSays) {
  for (bool first_has_runtime_dir : {true, false}) {
    SCOPED_TRACE(first_has_runtime_dir ? "first with XDG_RUNTIME_DIR" : "first without XDG_RUNTIME_DIR");
    TempFolder home;
    auto with = fresh_env(home.path());
    auto without = with;
    without["XDG_RUNTIME_DIR"] = "";
    ProgramRun first(program_path(), {}, first_has_runtime_dir ? with : without);
    unsigned long window = wait_for([&] { return main_window_of(first.pid()); }, 30s);
    ASSERT_NE(window, 0u);
    ProgramRun second(program_path(), {}, first_has_runtime_dir ? without : with);
    EXPECT_EQ(second.wait_exit(20s), 0);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(shell_output("xdotool search --onlyvisible --name '岚屿笺 · 聚合社交与实时翻译' 2>/dev/null | wc -l"), "1\n");
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(15s), 0);
  }
}

TEST(Instance, StaleSocketAndGarbageOnTheSocketDoNotBlockOrBreakTheFirst) {
  TempFolder home;
  auto env = fresh_env(home.path());
  fs::path socket = home.path() / ".local" / "share" / "com.talvenor.app" / "instance.sock";
  fs::create_directories(socket.parent_path());
  std::ofstream(socket) << "a regular file where the socket goes";
  ProgramRun first(program_path(), {}, env);
  unsigned long window = wait_for([&] { return main_window_of(first.pid()); }, 30s);
  ASSERT_NE(window, 0u) << "a stale socket file blocked the start";
  // Garbage, an oversized message, and a connection that never writes.
  shell_output("head -c 200000 /dev/urandom | socat -u - UNIX-CONNECT:" + socket.string() + " 2>/dev/null");
  shell_output("printf 'not json' | socat -u - UNIX-CONNECT:" + socket.string());
  ProgramRun silent("/usr/bin/socat", {"-u", "EXEC:sleep 5", "UNIX-CONNECT:" + socket.string()}, {});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first.running());
  ProgramRun second(program_path(), {}, env);
  EXPECT_EQ(second.wait_exit(20s), 0);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0);
}

// An X server of the test's own, which it can take away under a running program.
struct PrivateXServer {
  std::unique_ptr<ProgramRun> server;
  std::string display;

  PrivateXServer() {
    for (int n = 300 + getpid() % 300, tries = 0; tries < 40; ++n, ++tries) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      auto run = std::make_unique<ProgramRun>(
          "/usr/bin/Xvfb", std::vector<std::string>{":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
          std::map<std::string, std::string>{});
      wait_for([&] { return fs::exists(socket) || !run->running(); }, 10s);
      if (run->running() && fs::exists(socket)) {
        server = std::move(run);
        display = ":" + std::to_string(n);
        return;
      }
    }
  }
};

TEST(Instance, TheDisplayGoingAwayEndsTheProgramAndFreesTheInstance) {
  TempFolder home;
  auto env = fresh_env(home.path());
  fs::path socket = home.path() / ".local" / "share" / "com.talvenor.app" / "instance.sock";
  {
    PrivateXServer x;
    ASSERT_TRUE(x.server) << "no private X server could be started";
    env["DISPLAY"] = x.display;
    ProgramRun first(program_path(), {}, env);
    ASSERT_NE(wait_for([&] { return main_window_of(first.pid(), x.display); }, 30s), 0u);
    ASSERT_TRUE(fs::exists(socket));

    // The session ends: its X server goes away under the running program.
    x.server->signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(10s), 0) << "the program hung or crashed when its display went away";
    EXPECT_FALSE(fs::exists(socket)) << "the instance socket was left behind";
  }
  // The next start on a live display is the first instance again, not a hand-over to a dead one.
  env.erase("DISPLAY");
  ProgramRun next(program_path(), {}, env);
  EXPECT_NE(wait_for([&] { return main_window_of(next.pid()); }, 30s), 0u) << "the next start did not come up";
  EXPECT_TRUE(next.running());
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait_exit(15s), 0);
}

std::vector<int> probe_pids(const fs::path& dir) {
  std::vector<int> pids;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("pid-")) pids.push_back(std::stoi(name.substr(4)));
  }
  return pids;
}

bool catches_signal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

TEST(Instance, TheDesktopsSignalsEndTheLoopWithZeroAfterTheCleanUp) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempFolder home;
    fs::path dir = home.path() / "probe";
    fs::create_directories(dir);
    ProgramRun probe(TALV_RELAUNCH_PROBE, {dir.string()}, fresh_env(home.path()));
    fs::path socket = dir / "instance.sock";
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / ("pid-" + std::to_string(probe.pid()))) && fs::exists(socket); }, 10s));
    // The loop takes the signal over as it starts; before that the default action would kill.
    ASSERT_TRUE(wait_for([&] { return catches_signal(probe.pid(), sig); }, 10s));
    probe.signal(sig);
    EXPECT_EQ(probe.wait_exit(10s), 0);
    EXPECT_FALSE(fs::exists(socket)) << "the clean-up did not run";
  }
}

TEST(Instance, RestartComesUpAsTheOnlyInstanceWithANewPid) {
  TempFolder home;
  fs::path dir = home.path() / "probe";
  fs::create_directories(dir);
  std::ofstream(dir / "restart-once") << "";
  auto env = fresh_env(home.path());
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

namespace talv::test {
namespace {

// A restart that cannot start its successor (the program file is gone) says so and changes nothing:
// the process keeps running as the one instance, and a later start still hands over to it.
TEST(Instance, ARestartThatCannotStartKeepsTheProgramRunning) {
  TempFolder home;
  fs::path dir = home.path() / "probe";
  fs::create_directories(dir);
  fs::path copy = home.path() / "probe-copy";
  fs::copy_file(TALV_RELAUNCH_PROBE, copy);
  fs::permissions(copy, fs::perms(0755));
  std::ofstream(dir / "restart-once") << "";
  std::ofstream(dir / "remove-executable") << "";
  auto env = fresh_env(home.path());
  ProgramRun probe(copy.string(), {dir.string()}, env);
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "restart-failed"); }, 20s));
  std::string answer;
  ASSERT_TRUE(wait_for([&] {
    std::ifstream in(dir / "restart-failed");
    std::getline(in, answer);
    return !answer.empty();
  }, 5s));
  EXPECT_EQ(answer, "重新启动失败: No such file or directory (os error 2)");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(probe.running()) << "a failed restart ended the program";
  EXPECT_EQ(probe_pids(dir).size(), 1u);
  ProgramRun again(TALV_RELAUNCH_PROBE, {dir.string()}, env);
  EXPECT_EQ(again.wait_exit(20s), 0);
  EXPECT_TRUE(fs::exists(dir / "handed-over")) << "the instance stopped answering after the failed restart";
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait_exit(10s), 0);
}

}  // namespace
}  // namespace talv::test
