// The program works under umask 077 and a raised descriptor limit; programs it starts for the user
// inherit neither.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/descriptor_limit.hpp"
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

// Opens an http link in a handler of this test's own, found through the XDG folders of the test
// alone; the handler runs `command` and what it prints comes back. One folder for the whole test
// program: GLib keeps the folders it has read.
std::string what_a_link_handler_prints(const std::string& command) {
  static const test::TempFolder home;
  fs::remove(home.path() / "handler-out.txt");
  const fs::path out = home.path() / "handler-out.txt", handler = home.path() / "handler.sh";
  write(handler, "#!/bin/sh\n(" + command + ") > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                     out.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write(home.path() / "data" / "applications" / "talv-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=handler\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/http;\n");
  write(home.path() / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=talv-handler.desktop\n");
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (home.path() / "none").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");

  auto opened = platform::open_in_default_program("http://127.0.0.1:9/");
  EXPECT_TRUE(opened) << opened.error();
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    if (fs::exists(out)) text = test::read_text_file(out);
  }
  return text;
}

TEST(FilesPrivate, TheDefaultProgramOfALinkStartsWithTheUsersUmask) {
  const mode_t users = 027;  // neither the private one nor the usual default
  ::umask(users);
  platform::keep_created_files_private();
  EXPECT_EQ(platform::start_umask(), users);
  const mode_t now = ::umask(0);
  ::umask(now);
  EXPECT_EQ(now, 077u);
  EXPECT_EQ(what_a_link_handler_prints("umask"), "0027\n");
}

// The program raises its own soft limit at start; a link's program gets the user's back, as it
// would have had it been started from the user's shell.
TEST(FilesPrivate, TheDefaultProgramOfALinkStartsWithTheUsersDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 1000) GTEST_SKIP() << "the hard limit is 1000 or less here";
  rlimit users = saved;
  users.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &users), 0);
  const auto raised = platform::raise_descriptor_limit();
  EXPECT_EQ(platform::user_descriptor_soft_limit(), 1000u);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(raised.soft, saved.rlim_max);
  }

  EXPECT_EQ(what_a_link_handler_prints("ulimit -n"), "1000\n");
  EXPECT_EQ(platform::descriptor_limit().soft, raised.soft) << "the program itself keeps its raised limit";
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace talv
