#pragma once
// Starts the real program (or any executable) as a child with extra environment, and ends it.
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talv::test {

class ProgramRun {
 public:
  ProgramRun(std::string path, std::vector<std::string> args, std::map<std::string, std::string> env);
  ~ProgramRun();  // SIGKILL when still running
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once it ended within the time (128 + signal when killed by one).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command line through /bin/sh and returns its standard output ("" on failure).
std::string shell_output(const std::string& command);

// The environment of a first start on a fresh account: data, runtime (0700) and cache folders under
// home, no session bus (so the XEmbed tray is chosen), leak checks off (GTK keeps its allocations).
std::map<std::string, std::string> fresh_env(const std::filesystem::path& home);

// The lines of a program's standard error in which GLib logged a warning or a critical (GTK's and
// GDK's among them), "" when there are none.
std::string glib_complaints(const std::string& text);

// The X id of the program's visible main window on display (default: $DISPLAY), 0 while there is none.
unsigned long main_window_of(pid_t pid, const std::string& display = "");

template <class T>
bool truthy(const T& v) {
  if constexpr (requires { v.empty(); })
    return !v.empty();
  else
    return static_cast<bool>(v);
}

// Polls fn until it gives a value (non-empty, true) or the time runs out.
template <class F>
auto wait_for(F fn, std::chrono::milliseconds timeout) -> decltype(fn()) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto v = fn();
    if (truthy(v) || std::chrono::steady_clock::now() > end) return v;
    struct timespec ts{0, 50'000'000};
    nanosleep(&ts, nullptr);
  }
}

// The real program's path, the source folder and the folder tests write screenshots into.
std::string program_path();
std::string source_dir();
std::string test_output_dir();

}  // namespace talv::test
