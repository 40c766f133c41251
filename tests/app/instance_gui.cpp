// Close to tray, a second start, and the restart, with the real program (and a probe for the restart).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/main_window_close.hpp"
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

TEST(Instance, CloseHidesAndASecondStartBringsTheWindowBack) {
  // Closing hides the window only while a tray shows the icon.
  PrivateXServer x;
  ASSERT_FALSE(x.display.empty()) << "no private X server could be started";
  Trayer trayer(x.display);
  ASSERT_TRUE(trayer.up) << "trayer did not come up";
  TempFolder home;
  auto env = fresh_env(home.path());
  env["DISPLAY"] = x.display;
  env["GDK_BACKEND"] = "x11";
  ProgramRun first(program_path(), {}, env);
  ASSERT_NE(wait_for([&] { return main_window_of(first.pid(), x.display); }, 30s), 0u);
  ASSERT_TRUE(wait_for([&] { return tray_icon_embedded(first.pid(), x.display); }, 20s))
      << "the tray icon was not embedded";

  EXPECT_EQ(close_main_window(first, x.display), WindowState::unmapped) << "close did not hide the window";
  EXPECT_TRUE(first.running()) << "closing the window ended the program";

  ProgramRun second(program_path(), {"--ignored", "argument"}, env);
  EXPECT_EQ(second.wait_exit(20s), 0);
  EXPECT_NE(wait_for([&] { return main_window_of(first.pid(), x.display); }, 10s), 0u)
      << "the second start did not show the window";
  // One main window on the display: the second start opened none of its own. Read until it holds: the
  // window found a moment ago can still be on its way to the screen (seen once on two busy cores).
  auto shown = [&] {
    return shell_output("DISPLAY='" + x.display +
                        "' xdotool search --onlyvisible --name '岚屿笺 · 聚合社交与实时翻译' 2>/dev/null | wc -l");
  };
  EXPECT_TRUE(wait_for([&] { return shown() == "1\n"; }, 10s)) << shown() << " main windows shown";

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

namespace talv::test {
namespace {

// Versions from before the lock moved into the data folder took an flock on <runtime>/com.talvenor.app.lock
// and listened on com.talvenor.app.sock beside it; flock(1) and socat stand in for such a running version.
struct OlderVersion {
  fs::path lock, socket, received;
  std::unique_ptr<ProgramRun> run;

  OlderVersion(const fs::path& runtime, bool answers)
      : lock(runtime / "com.talvenor.app.lock"), socket(runtime / "com.talvenor.app.sock"),
        received(runtime / "received") {
    std::vector<std::string> args{"--no-fork", "-x", lock.string()};
    if (answers)
      args.insert(args.end(), {"socat", "-u", "UNIX-LISTEN:" + socket.string() + ",fork",
                               "OPEN:" + received.string() + ",creat,append"});
    else
      args.insert(args.end(), {"sleep", "60"});
    run = std::make_unique<ProgramRun>("/usr/bin/flock", args, std::map<std::string, std::string>{});
  }

  bool holds_lock() { return shell_output("flock -n '" + lock.string() + "' true && echo free") != "free\n"; }
  bool ready(bool answers) { return holds_lock() && (!answers || fs::exists(socket)); }
};

std::unique_ptr<ProgramRun> start_logging(const fs::path& log, const std::map<std::string, std::string>& env) {
  return std::make_unique<ProgramRun>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" --from-new 2>\"$1\"", program_path(), log.string()}, env);
}

// After an upgrade under a running older version, a start of the new one on the same data folder
// hands over to it, or ends saying that an older version runs; it never opens a second window.
TEST(Instance, AStartBesideARunningOlderVersionHandsOverOrSaysSo) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the older version answers" : "the older version does not answer");
    TempFolder home;
    auto env = fresh_env(home.path());
    OlderVersion older(home.path() / "run", answers);
    ASSERT_TRUE(wait_for([&] { return older.ready(answers); }, 10s));
    const fs::path log = home.path() / "stderr.log";
    auto start = start_logging(log, env);
    EXPECT_EQ(start->wait_exit(30s), answers ? 0 : 1) << read_text_file(log);
    EXPECT_EQ(main_window_of(start->pid()), 0u) << "the new version opened a window beside the older one";
    if (answers) {
      ASSERT_TRUE(wait_for([&] { return read_text_file(older.received).find("--from-new") != std::string::npos; }, 10s))
          << "the older version did not get the start's arguments: " << read_text_file(older.received);
    } else {
      EXPECT_NE(read_text_file(log).find("an older version of the program is running (it holds " + older.lock.string() +
                                         ") and does not answer"),
                std::string::npos)
          << read_text_file(log);
    }
  }
}

// The running new version holds the older versions' lock too, so one of those started after it
// cannot take it; a second data folder whose runtime folder is the same still runs on its own.
TEST(Instance, TheNewVersionHoldsTheOlderLockForItsDataFolderOnly) {
  TempFolder first_home, second_home;
  auto first_env = fresh_env(first_home.path());
  ProgramRun first(program_path(), {}, first_env);
  ASSERT_NE(wait_for([&] { return main_window_of(first.pid()); }, 30s), 0u);
  const fs::path older_lock = first_home.path() / "run" / "com.talvenor.app.lock";
  EXPECT_EQ(shell_output("flock -n '" + older_lock.string() + "' true || echo held"), "held\n")
      << "an older version started now would run beside this one";

  auto second_env = fresh_env(second_home.path());
  second_env["XDG_RUNTIME_DIR"] = first_env["XDG_RUNTIME_DIR"];
  ProgramRun second(program_path(), {}, second_env);
  EXPECT_NE(wait_for([&] { return main_window_of(second.pid()); }, 30s), 0u)
      << "another data folder was refused for the first one's lock";
  EXPECT_TRUE(first.running());
  // The loop takes SIGTERM over as it starts; before that the default action would kill.
  ASSERT_TRUE(wait_for([&] { return catches_signal(second.pid(), SIGTERM); }, 10s));
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(15s), 0);
  ASSERT_TRUE(wait_for([&] { return catches_signal(first.pid(), SIGTERM); }, 10s));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0);
  EXPECT_EQ(shell_output("flock -n '" + older_lock.string() + "' true && echo free"), "free\n");
}

}  // namespace
}  // namespace talv::test

namespace talv::test {
namespace {

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The program works under umask 077 and a raised descriptor limit, and gives a link's default
// program the user's umask and soft limit; a restarted process, started under 077 and the raised
// limit by its predecessor, still gives the user's.
TEST(Instance, ALinkOpenedAfterARestartGetsTheUsersUmaskAndDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 1000) GTEST_SKIP() << "the hard limit is 1000 or less here";
  TempFolder home;
  fs::path dir = home.path() / "probe";
  fs::create_directories(dir);
  std::ofstream(dir / "restart-once") << "";
  std::ofstream(dir / "link-after-restart") << "";
  // A handler of http links of this test's own, found through XDG folders of its own.
  const fs::path out = home.path() / "umask.txt", handler = home.path() / "handler.sh";
  write_file(handler, "#!/bin/sh\n(umask; ulimit -n) > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                          out.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_file(home.path() / "data" / "applications" / "talv-umask.desktop",
             "[Desktop Entry]\nType=Application\nName=umask\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/http;\n");
  write_file(home.path() / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/http=talv-umask.desktop\n");
  auto env = fresh_env(home.path());
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["XDG_DATA_DIRS"] = (home.path() / "none").string();
  env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  env["XDG_CONFIG_DIRS"] = (home.path() / "none").string();
  env["XDG_CURRENT_DESKTOP"] = "";

  // The user's: neither the private umask nor the usual default, and a soft limit below the hard one.
  const mode_t before = ::umask(027);
  rlimit users = saved;
  users.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &users), 0);
  ProgramRun probe(TALV_RELAUNCH_PROBE, {dir.string()}, env);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::umask(before);
  EXPECT_EQ(probe.wait_exit(20s), 0);
  ASSERT_TRUE(wait_for([&] { return read_text_file(out); }, 20s) != "")
      << "the restarted process opened no link: " << read_text_file(dir / "link-failed");
  EXPECT_EQ(read_text_file(out), "0027\n1000\n");
  for (int pid : probe_pids(dir))
    if (pid != probe.pid()) kill(pid, SIGTERM);
}

}  // namespace
}  // namespace talv::test
