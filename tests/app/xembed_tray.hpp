#pragma once
// trayer, a real XEmbed tray, on a test's X server, and what the tray tests read off that server.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace talv::test {

// A visible window of the program inside another window: its tray icon, embedded by a tray. (GTK may
// show the icon's window for a moment at the root before the tray takes it.)
inline bool tray_icon_embedded(pid_t pid, const std::string& display) {
  const std::string prefix = "DISPLAY='" + display + "' ";
  const std::string ids = shell_output(prefix + "xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                       " 2>/dev/null");
  std::size_t start = 0;
  while (start < ids.size()) {
    std::size_t end = ids.find('\n', start);
    if (end == std::string::npos) end = ids.size();
    const std::string id = ids.substr(start, end - start);
    start = end + 1;
    if (id.empty()) continue;
    const std::string parent = shell_output(prefix + "xwininfo -tree -id " + id + " 2>/dev/null | grep 'Parent window id'");
    if (!parent.empty() && parent.find("(the root window)") == std::string::npos) return true;
  }
  return false;
}

struct Trayer {
  std::unique_ptr<ProgramRun> run;
  bool up = false;  // its window shows, so it holds the tray selection

  // A trayer that ends before its window shows (seen once in 20 starts on two busy cores) is started
  // again, three times at most.
  explicit Trayer(const std::string& display) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      run = std::make_unique<ProgramRun>("/usr/bin/trayer", std::vector<std::string>{},
                                         std::map<std::string, std::string>{{"DISPLAY", display}});
      up = !wait_for([&] {
        if (!run->running()) return std::string("ended");
        return shell_output("DISPLAY='" + display + "' xdotool search --onlyvisible --class '^trayer$' 2>/dev/null");
      }, 20s).empty() && run->running();
    }
  }
};

}  // namespace talv::test
