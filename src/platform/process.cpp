#include "platform/process.hpp"

#include <linux/close_range.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

extern char** environ;

namespace talv::platform {
namespace {
std::string exe_path;
std::vector<std::string> arguments;
mode_t umask_at_start = 022;
bool umask_changed = false;
}  // namespace

void keep_created_files_private() {
  const mode_t before = ::umask(077);
  if (!umask_changed) umask_at_start = before;
  umask_changed = true;
}

mode_t start_umask() {
  if (umask_changed) return umask_at_start;
  const mode_t current = ::umask(0);
  ::umask(current);
  return current;
}

void remember_start(int argc, char** argv) {
  std::error_code ec;
  auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
  exe_path = ec ? (argc > 0 ? argv[0] : "") : resolved.string();
  arguments.assign(argv, argv + argc);
}

const std::string& executable_path() { return exe_path; }
const std::vector<std::string>& start_arguments() { return arguments; }

Result<void> relaunch() {
  // The successor starts while this process still holds the instance lock; with the socket closed it
  // waits for the lock rather than taking this ending process for a running instance.
  pause_instance_listener();
  // Asio's sockets and the lock file would otherwise leak into the child; an inherited flock would
  // even block the child's own lock.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(exe_path.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (int rc = posix_spawn(&pid, exe_path.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    // Nothing was stopped yet: this process goes on as the running instance.
    std::string why = std::string(relaunch_failed_prefix) + std::strerror(rc) + " (os error " + std::to_string(rc) + ")";
    if (auto resumed = resume_instance_listener(); !resumed) why += "; " + resumed.error();
    return fail(std::move(why));
  }
  // Relays and the lock go now; the successor takes the lock as soon as it is free.
  run_cleanup();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace talv::platform
