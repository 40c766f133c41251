#pragma once
// Real peers for tests: programs started in their own process group and stopped with it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talv::test {

// Stops the whole process group (SIGTERM, then SIGKILL after a grace period) when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  void stop();
  bool running() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Starts argv[0] (searched in PATH) with stdout and stderr appended to `log`.
ChildProcess spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& log);

struct ProcessOutput {
  int exit_code = -1;  // -1 when it did not exit normally or did not finish in time
  std::string output;  // stdout only
};

// Runs to completion (killed after `timeout_seconds`), stdout captured, stderr to `stderr_log` if given.
ProcessOutput run_process(const std::vector<std::string>& argv, int timeout_seconds = 60,
                          const std::filesystem::path& stderr_log = {});

// A fresh folder under the system temp folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_text_file(const std::filesystem::path& path, const std::string& text);
std::string read_text_file(const std::filesystem::path& path);

}  // namespace talv::test
