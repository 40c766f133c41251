// A small program for the restart tests: takes the single-instance lock like the real program (its
// folder, the first argument, stands in for the data folder), records its pid and open descriptors,
// and restarts itself once when asked by a marker file. With the marker "remove-executable" it first
// deletes its own program file, so the restart cannot start, and writes the answer to "restart-failed".
// Like the program it raises its descriptor limit and works under umask 077; with the marker
// "link-after-restart" the restarted process opens an http link in the user's default program.
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/descriptor_limit.hpp"
#include "platform/event_loop.hpp"
#include "platform/process.hpp"
#include "platform/shell_commands.hpp"
#include "platform/single_instance.hpp"

namespace fs = std::filesystem;
using namespace talv::platform;

int main(int argc, char** argv) {
  remember_start(argc, argv);
  raise_descriptor_limit();
  keep_created_files_private();
  if (argc < 2) return 2;
  fs::path dir = argv[1];
  auto role = acquire_single_instance("com.talvenor.probe", dir, start_arguments());
  if (!role) {
    std::fprintf(stderr, "probe: %s\n", role.error().c_str());
    return 3;
  }
  if (*role == InstanceRole::handed_over) {
    std::ofstream(dir / "handed-over") << getpid();
    return 0;
  }
  add_cleanup(release_single_instance);
  int fds = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++fds;
  std::ofstream(dir / ("pid-" + std::to_string(getpid()))) << fds;
  if (fs::exists(dir / "restart-once")) {
    fs::remove(dir / "restart-once");
    socket(AF_INET, SOCK_STREAM, 0);  // a descriptor without close-on-exec, as Asio leaves some
    if (fs::exists(dir / "remove-executable")) fs::remove(executable_path());
    auto restarted = relaunch();
    std::ofstream(dir / "restart-failed") << restarted.error();
  } else if (fs::exists(dir / "link-after-restart")) {
    if (auto opened = open_in_default_program("http://127.0.0.1:9/"); !opened)
      std::ofstream(dir / "link-failed") << opened.error();
  }
  start_instance_listener([](std::vector<std::string>, std::string) {});
  return run_event_loop([] {});
}
