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

TEST(Smoke, FreshStartShowsTheMainWindowSizedAndCentredWithItsDataFolder) {
  TempFolder home;
  ProgramRun program(program_path(), {}, fresh_env(home.path()));
  // A result of 0 means no main window of this process appeared within 30 seconds.
  unsigned long id = wait_for([&] { return main_window_of(program.pid()); }, 30s);
  ASSERT_NE(id, 0u) << "no main window appeared";
  std::string window = std::to_string(id);

  // xdotool ends the printed name with a newline.
  EXPECT_EQ(shell_output("xdotool getwindowname " + window), "岚屿笺 · 聚合社交与实时翻译\n");
  std::string hints = shell_output("xprop -id " + window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 720 by 480"), std::string::npos) << hints;

  fs::path data = home.path() / ".local/share/com.talvenor.app";
  // The sessions folder may appear after the window, so it is polled.
  EXPECT_TRUE(wait_for([&] { return fs::is_directory(data / "sessions"); }, 10s));
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  // Only the permission bits are compared: the data folder is owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(data / "settings.json"));  // read, never written by start-up

  // On the 1920 by 1080 test screen the rule gives 1152 by 864, centred.
  std::string screen = shell_output("xdpyinfo | awk '/dimensions:/{print $2}'");
  // On this screen the expected size is 1152 = 1920 × 0.6 by 864 = 1080 × 0.8. The position is 384
  // = (1920 − 1152) / 2 and 108 = (1080 − 864) / 2.
  if (screen == "1920x1080\n") {
    std::string geometry = wait_for(
        [&] {
          // An empty string keeps wait_for polling, so on a timeout geometry stays empty and the
          // position check fails.
          std::string g = shell_output("xdotool getwindowgeometry " + window);
          return g.find("Geometry: 1152x864") != std::string::npos ? g : std::string();
        },
        10s);
    EXPECT_NE(geometry.find("Position: 384,108"), std::string::npos) << geometry;
  }
  std::this_thread::sleep_for(1500ms);  // let the page paint before the picture
  shell_output("import -window root " + test_output_dir() + "/smoke-main-window.png");

  // A SIGTERM is expected to end the program with code 0.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(15s), 0);
}

TEST(Smoke, WithoutADisplayItSaysSoAndFails) {
  TempFolder home;
  auto env = fresh_env(home.path());
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  // Both display variables are emptied and leak reports are turned off. Standard error is merged
  // into the output, and the exit status is appended after it.
  std::string command = "env DISPLAY= WAYLAND_DISPLAY= HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" +
                        (home.path() / "run").string() + "' ASAN_OPTIONS=detect_leaks=0 '" + program_path() +
                        "' 2>&1; echo \"rc=$?\"";
  std::string out = shell_output(command);
  EXPECT_NE(out.find("display"), std::string::npos) << out;
  // A clean exit would print "rc=0", so its absence shows the start failed.
  EXPECT_EQ(out.find("rc=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace talv::test
