/*
 * Runs child processes for tests and gathers what tests read around them. A ProgramRun spawns an
 * executable with the inherited environment plus overrides, then reaps it by polling waitpid; it
 * caches the exit status so later checks never wait again. Free functions run shell commands,
 * build a fresh-account environment, filter GLib warnings from captured stderr, find the program's
 * window through xdotool, and locate the program, source and output folders.
 */
#include "support/program_run.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace talv::test {

ProgramRun::ProgramRun(std::string path, std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The caller's entries replace inherited ones of the same name, and the map orders the child's
  // environment by name.
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into env_strings and argv_strings, which outlive the posix_spawn call.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{path};
  for (auto& a : args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + path);
}

ProgramRun::~ProgramRun() {
  if (running()) {
    kill(pid_, SIGKILL);
    // Reaps the killed child so it is not left a zombie, giving up after five seconds.
    wait_exit(std::chrono::seconds(5));
  }
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  // Once reaped, the status is cached, since the pid cannot be waited for twice.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) reports 137; a normal exit reports its own code.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    struct timespec ts{0, 20'000'000};
    nanosleep(&ts, nullptr);
  }
}

// A zero timeout makes exactly one waitpid check.
bool ProgramRun::running() { return !wait_exit(std::chrono::milliseconds(0)); }

void ProgramRun::signal(int sig) {
  if (running()) kill(pid_, sig);
}

std::string shell_output(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::map<std::string, std::string> fresh_env(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::create_directories(home / "run");
  // Replace leaves exactly 0700, whatever the umask gave.
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", ""},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

std::string glib_complaints(const std::string& text) {
  std::string found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A last line without a newline is checked too, and every kept line gets a newline appended.
    const std::string_view line(text.data() + start, end - start);
    // "(name:pid): Domain-WARNING **: ..." or, without a log domain, "(name:pid): WARNING **: ...".
    if (line.find("WARNING **") != std::string_view::npos || line.find("CRITICAL **") != std::string_view::npos)
      found.append(line).push_back('\n');
    start = end + 1;
  }
  return found;
}

unsigned long main_window_of(pid_t pid, const std::string& display) {
  std::string prefix = display.empty() ? "" : "DISPLAY='" + display + "' ";
  std::string out = shell_output(prefix + "xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '聚合社交' 2>/dev/null | head -1");
  try {
    // stoul reads the first id and stops at its newline; output that is not a number gives 0.
    return out.empty() ? 0 : std::stoul(out);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string program_path() {
#ifdef TALV_PROGRAM_PATH
  return TALV_PROGRAM_PATH;
#else
  return "";
#endif
}

std::string source_dir() {
  const char* dir = std::getenv("TALV_SOURCE_DIR");
  return dir ? dir : ".";
}

std::string test_output_dir() {
  std::string dir = source_dir() + "/test-output";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace talv::test
