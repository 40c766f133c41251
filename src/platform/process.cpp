#include "platform/process.hpp"

#include <linux/close_range.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/descriptor_limit.hpp"
#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

extern char** environ;

namespace talv::platform {
namespace {
std::string exe_path;
std::vector<std::string> arguments;
mode_t umask_at_start = 022;
bool umask_changed = false;
int display_keeper = -1;

// Set by a restart in its successor's environment only: the successor itself runs under 077.
constexpr const char* user_umask_variable = "TALV_USER_UMASK";

std::optional<mode_t> octal_mode(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 8);
  if (errno != 0 || *end != '\0' || value < 0 || value > 0777) return std::nullopt;
  return static_cast<mode_t>(value);
}

// The write end of a pipe that keeps a private display alive (scripts/xvfb-env) while any holder
// lives. Only a restart hands it on; helpers and opened programs never get it.
void adopt_display_keeper() {
  const char* text = std::getenv(display_keeper_variable);
  if (!text) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  struct stat st;
  const bool usable = *text && *end == '\0' && fd > 2 && fd < 65536 && fstat(static_cast<int>(fd), &st) == 0 &&
                      S_ISFIFO(st.st_mode) && (fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE) == O_WRONLY;
  if (!usable) {
    unsetenv(display_keeper_variable);
    return;
  }
  display_keeper = static_cast<int>(fd);
  fcntl(display_keeper, F_SETFD, fcntl(display_keeper, F_GETFD) | FD_CLOEXEC);
}

// This process's environment, with the user's umask and descriptor limit for a successor.
std::vector<std::string> successor_environment() {
  std::vector<std::string> env;
  const std::string umask_prefix = std::string(user_umask_variable) + "=";
  const std::string limit_prefix = std::string(user_descriptor_limit_variable) + "=";
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with(umask_prefix) && !entry.starts_with(limit_prefix)) env.emplace_back(entry);
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(start_umask()));
  env.push_back(umask_prefix + mode);
  const std::uint64_t limit = user_descriptor_soft_limit();
  env.push_back(limit_prefix +
                (limit == std::numeric_limits<std::uint64_t>::max() ? std::string("unlimited") : std::to_string(limit)));
  return env;
}
}  // namespace

void keep_created_files_private() {
  const mode_t before = ::umask(077);
  if (!umask_changed) {
    // A restarted program was started under 077 by its predecessor, which says what the user's was.
    const auto handed = octal_mode(std::getenv(user_umask_variable));
    umask_at_start = handed.value_or(before);
  }
  unsetenv(user_umask_variable);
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
  adopt_display_keeper();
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
  // The successor keeps the display this process started on.
  if (display_keeper >= 0) fcntl(display_keeper, F_SETFD, fcntl(display_keeper, F_GETFD) & ~FD_CLOEXEC);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(exe_path.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = successor_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (int rc = posix_spawn(&pid, exe_path.c_str(), nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
    if (display_keeper >= 0) fcntl(display_keeper, F_SETFD, fcntl(display_keeper, F_GETFD) | FD_CLOEXEC);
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
