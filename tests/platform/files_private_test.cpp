// The program works under umask 077; programs it starts for the user do not inherit that.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/shell_commands.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace talv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(FilesPrivate, TheDefaultProgramOfALinkStartsWithTheUsersUmask) {
  test::TempFolder home;
  const mode_t users = 027;  // neither the private one nor the usual default
  ::umask(users);
  platform::keep_created_files_private();
  EXPECT_EQ(platform::start_umask(), users);
  const mode_t now = ::umask(0);
  ::umask(now);
  EXPECT_EQ(now, 077u);

  // A handler of http links of its own, found through the XDG folders of this test alone.
  const fs::path out = home.path() / "umask.txt", handler = home.path() / "handler.sh";
  write(handler, "#!/bin/sh\numask > '" + out.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write(home.path() / "data" / "applications" / "talv-umask.desktop",
        "[Desktop Entry]\nType=Application\nName=umask\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/http;\n");
  write(home.path() / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=talv-umask.desktop\n");
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (home.path() / "none").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");

  auto opened = platform::open_in_default_program("http://127.0.0.1:9/");
  ASSERT_TRUE(opened) << opened.error();
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    if (fs::exists(out)) text = test::read_text_file(out);
  }
  EXPECT_EQ(text, "0027\n");
}

}  // namespace
}  // namespace talv
