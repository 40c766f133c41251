/*
 * Starts test peers with fork and execvp, each child in its own process group with stdin on
 * /dev/null and its output sent to a file, /dev/null or a pipe. ChildProcess owns a pid and an
 * optional pipe read end. stop() closes the pipe, signals the whole group and clears the pid, so
 * calling it twice does nothing. spawn_with_output feeds read_line through the pipe, while
 * run_process waits for the exit and reads stdout and stderr back from files in a scratch folder.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace talv::test {
namespace {

// Polls every 10 ms until the child is reaped or the deadline passes. A failing waitpid, such as
// for a child already reaped, also counts as exited, so callers never wait on a pid that is gone.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// out_pipe: when given, stdout goes to its write end and stderr stays inherited.
pid_t fork_exec(const std::vector<std::string>& argv, const std::filesystem::path& out, bool append,
                const std::filesystem::path& err, const int* out_pipe = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  // The parent returns the pid at once; everything below runs only in the child.
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test must not leave its peers running
  // With stdin on /dev/null, a peer that reads input sees end of file instead of the test's
  // terminal.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, 0);
  if (out_pipe != nullptr) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
  } else {
    // append keeps earlier log text; otherwise the file starts empty.
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    const int out_fd = ::open(out.empty() ? "/dev/null" : out.c_str(), flags, 0644);
    // Without an err path, stderr shares stdout's descriptor, so both land in one file in the
    // order written.
    const int err_fd = err.empty() ? out_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
  }
  ::execvp(args[0], args.data());
  ::_exit(127);
}

}  // namespace

// Stops whatever this object owned before taking over; other is left at -1 so its destructor does
// nothing.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    output_fd_ = other.output_fd_;
    other.pid_ = -1;
    other.output_fd_ = -1;
  }
  return *this;
}

void ChildProcess::stop() {
  if (output_fd_ >= 0) ::close(output_fd_);
  output_fd_ = -1;
  // The -pid_ used below addresses the child's process group, which exists because the child
  // called setpgid(0, 0).
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  // SIGTERM first, then SIGKILL if the leader has not exited within five seconds.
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
  // 0 means still alive; once the child is reaped, later calls fail and read as not running.
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

ChildProcess spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  return ChildProcess(fork_exec(argv, log, true, {}));
}

ChildProcess spawn_with_output(const std::vector<std::string>& argv) {
  int fds[2] = {-1, -1};
  // dup2 onto stdout clears O_CLOEXEC on the copy, so only that copy survives execvp.
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = fork_exec(argv, {}, false, {}, fds);
  ::close(fds[1]);
  // The write end was closed just above, so a read sees end of file once the child exits.
  return ChildProcess(pid, fds[0]);
}

Result<std::string> read_line(const ChildProcess& child, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.output_fd(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Waits at most the time left and at least 1 ms; a timeout loops back to the deadline check.
    if (::poll(&p, 1, int(std::max<long long>(1, left.count()))) <= 0) continue;
    char ch = 0;
    // End of file or an error ends the wait early, and the partial line goes into the failure
    // text.
    if (::read(child.output_fd(), &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  return fail("child printed no line in time: " + line);
}

ProcessOutput run_process(const std::vector<std::string>& argv, int timeout_seconds,
                          const std::filesystem::path& stderr_log) {
  TempFolder scratch;
  const auto out = scratch.path() / "stdout";
  const pid_t pid = fork_exec(argv, out, false, stderr_log.empty() ? scratch.path() / "stderr" : stderr_log);
  int status = 0;
  ProcessOutput result;
  // On timeout or a death by signal, exit_code stays -1.
  if (!wait_for_exit(pid, std::chrono::seconds(timeout_seconds), &status)) {
    ::kill(-pid, SIGKILL);
    wait_for_exit(pid, std::chrono::seconds(5), &status);
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  result.output = read_text_file(out);
  const std::string errors = read_text_file(stderr_log.empty() ? scratch.path() / "stderr" : stderr_log);
  // A 10000-byte log gives substr(6000), its last 4000 bytes.
  result.error_tail = errors.substr(errors.size() > 4000 ? errors.size() - 4000 : 0);
  return result;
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

std::string python() {
  // The fixed path comes first; otherwise python3 is searched in PATH.
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace talv::test
