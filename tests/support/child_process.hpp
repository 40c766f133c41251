#pragma once
// Real peers for tests: programs started in their own process group and stopped with it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {

// Stops the whole process group (SIGTERM, then SIGKILL after a grace period) when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid, int output_fd = -1) : pid_(pid), output_fd_(output_fd) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), output_fd_(other.output_fd_) {
    other.pid_ = -1;
    other.output_fd_ = -1;
  }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  void stop();
  bool running() const;
  pid_t pid() const { return pid_; }
  int output_fd() const { return output_fd_; }  // the read end of its stdout, -1 when not captured

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
};

// Starts argv[0] (searched in PATH) with stdout and stderr appended to `log`.
ChildProcess spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Starts argv[0] with its stdout readable through read_line; stderr stays the test's own.
ChildProcess spawn_with_output(const std::vector<std::string>& argv);

// One line of the child's stdout (without the newline), waiting at most `limit`.
Result<std::string> read_line(const ChildProcess& child, std::chrono::milliseconds limit);

struct ProcessOutput {
  int exit_code = -1;  // -1 when it did not exit normally or did not finish in time
  std::string output;  // stdout only
  std::string error_tail;  // the last 4,000 bytes of its stderr, for failure messages
};

// Runs to completion (killed after `timeout_seconds`), stdout captured, stderr to `stderr_log` if given.
ProcessOutput run_process(const std::vector<std::string>& argv, int timeout_seconds = 60,
                          const std::filesystem::path& stderr_log = {});

void write_text_file(const std::filesystem::path& path, const std::string& text);
std::string read_text_file(const std::filesystem::path& path);

// The python3 the peer scripts run with.
std::string python();

}  // namespace talv::test
