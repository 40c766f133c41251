// Starts the real program under the test display with a fresh home and checks what a user sees first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> fresh_env(const TempFolder& home) {
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", ""},
          {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
          {"XDG_CACHE_HOME", (home.path() / "cache").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

std::string window_of(pid_t pid) {
  std::string out = shell_output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '聚合社交' 2>/dev/null | head -1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(Smoke, FreshStartShowsTheMainWindowSizedAndCentredWithItsDataFolder) {
  TempFolder home;
  ProgramRun program(program_path(), {}, fresh_env(home));
  std::string window = wait_for([&] { return window_of(program.pid()); }, 30s);
  ASSERT_FALSE(window.empty()) << "no main window appeared";

  EXPECT_EQ(shell_output("xdotool getwindowname " + window), "岚屿笺 · 聚合社交与实时翻译\n");
  std::string hints = shell_output("xprop -id " + window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 720 by 480"), std::string::npos) << hints;

  fs::path data = home.path() / ".local/share/com.talvenor.app";
  EXPECT_TRUE(wait_for([&] { return fs::is_directory(data / "sessions"); }, 10s));
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(data / "settings.json"));  // read, never written by start-up

  // On the 1920 by 1080 test screen the rule gives 1152 by 864, centred.
  std::string screen = shell_output("xdpyinfo | awk '/dimensions:/{print $2}'");
  if (screen == "1920x1080\n") {
    std::string geometry = wait_for(
        [&] {
          std::string g = shell_output("xdotool getwindowgeometry " + window);
          return g.find("Geometry: 1152x864") != std::string::npos ? g : std::string();
        },
        10s);
    EXPECT_NE(geometry.find("Position: 384,108"), std::string::npos) << geometry;
  }
  std::this_thread::sleep_for(1500ms);  // let the page paint before the picture
  shell_output("import -window root " + test_output_dir() + "/smoke-main-window.png");

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(15s), 0);
}

TEST(Smoke, WithoutADisplayItSaysSoAndFails) {
  TempFolder home;
  auto env = fresh_env(home);
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  std::string command = "env DISPLAY= WAYLAND_DISPLAY= HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" +
                        (home.path() / "run").string() + "' ASAN_OPTIONS=detect_leaks=0 '" + program_path() +
                        "' 2>&1; echo \"rc=$?\"";
  std::string out = shell_output(command);
  EXPECT_NE(out.find("display"), std::string::npos) << out;
  EXPECT_EQ(out.find("rc=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace talv::test
