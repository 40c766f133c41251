#pragma once
// Starting and stopping the loopback peers of the tests (header-only; tests may use OS headers).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talv::fakes {

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's stdout
};

inline Child spawn(const std::vector<std::string>& argv, bool capture_stdout = true) {
  int fds[2] = {-1, -1};
  if (capture_stdout && pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test must not leave its peers running
    if (capture_stdout) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    int devnull = open("/dev/null", O_RDWR);
    if (!capture_stdout) dup2(devnull, 1);
    dup2(devnull, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (capture_stdout) close(fds[1]);
  return Child{pid, capture_stdout ? fds[0] : -1};
}

// Reads one line of the child's stdout, waiting at most `limit`.
inline std::string read_line(const Child& c, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{c.out_fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (poll(&p, 1, int(std::max<long long>(1, left.count()))) <= 0) continue;
    char ch;
    if (read(c.out_fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  throw std::runtime_error("child printed no line in time: " + line);
}

inline void stop(Child& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
      c.pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c.pid > 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    c.pid = -1;
  }
  if (c.out_fd >= 0) close(c.out_fd);
  c.out_fd = -1;
}

// A loopback port that nothing listens on at the moment of the call.
inline std::uint16_t free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline bool port_accepts(std::uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline void wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!port_accepts(port)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("peer did not start on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("talv-") + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::string source_dir() {
  const char* s = std::getenv("TALV_SOURCE_DIR");
  return s ? s : ".";
}

inline std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

}  // namespace talv::fakes
