#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace talv::test {
namespace {

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t fork_exec(const std::vector<std::string>& argv, const std::filesystem::path& out, bool append,
                const std::filesystem::path& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  const int out_fd = ::open(out.empty() ? "/dev/null" : out.c_str(), flags, 0644);
  const int err_fd = err.empty() ? out_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  if (!wait_for_exit(pid_, std::chrono::seconds(5), &status)) {
    ::kill(-pid_, SIGKILL);
    wait_for_exit(pid_, std::chrono::seconds(5), &status);
  }
  ::kill(-pid_, SIGKILL);  // helpers of the peer that outlived it
  pid_ = -1;
}

bool ChildProcess::running() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

ChildProcess spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  return ChildProcess(fork_exec(argv, log, true, {}));
}

ProcessOutput run_process(const std::vector<std::string>& argv, int timeout_seconds,
                          const std::filesystem::path& stderr_log) {
  TempFolder scratch;
  const auto out = scratch.path() / "stdout";
  const pid_t pid = fork_exec(argv, out, false, stderr_log.empty() ? scratch.path() / "stderr" : stderr_log);
  int status = 0;
  ProcessOutput result;
  if (!wait_for_exit(pid, std::chrono::seconds(timeout_seconds), &status)) {
    ::kill(-pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(5), &status);
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  result.output = read_text_file(out);
  return result;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace talv::test
