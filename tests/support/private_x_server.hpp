#pragma once
// An X server of the test's own (Xvfb), which it can take away under a running program.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace talv::test {

// The pid an X server wrote into its lock file, or -1.
inline pid_t lock_holder(const std::string& number) {
  std::ifstream lock("/tmp/.X" + number + "-lock");
  long pid = -1;
  return lock >> pid ? static_cast<pid_t>(pid) : -1;
}

struct PrivateXServer {
  std::unique_ptr<ProgramRun> server;
  std::string display;  // empty when none could be started

  PrivateXServer() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    for (int n = 300 + getpid() % 300, tries = 0; tries < 40; ++n, ++tries) {
      // A named number, not "literal" + std::to_string(n): GCC 12's -Wrestrict misfires on that at -O2.
      const std::string number = std::to_string(n);
      std::string socket = "/tmp/.X11-unix/X" + number;
      if (fs::exists(socket) || fs::exists("/tmp/.X" + number + "-lock")) continue;
      auto run = std::make_unique<ProgramRun>(
          "/usr/bin/Xvfb",
          std::vector<std::string>{":" + number, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
          std::map<std::string, std::string>{});
      wait_for([&] { return fs::exists(socket) || !run->running(); }, 10s);
      // A test starting its server at the same moment may have won this number, and then its
      // socket is there while this server has yet to notice and exit: the lock file tells whose it is.
      if (run->running() && fs::exists(socket) && lock_holder(number) == run->pid()) {
        server = std::move(run);
        display = ":" + number;
        return;
      }
    }
  }
};

}  // namespace talv::test
