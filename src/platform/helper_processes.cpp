/*
 * Finds this process's WebKit network helper processes that hold files open under a folder, and
 * tells whether a helper's pid still names a live child, both by reading Linux /proc. read_stat
 * takes a process's command name, state letter and parent pid from its stat line.
 * network_processes_using scans the numeric /proc entries, keeps children whose name starts with
 * "WebKitNetwork", and checks their open descriptors through holds_file_under.
 */
#include "platform/helper_processes.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/files.hpp"

namespace talv::platform {

namespace fs = std::filesystem;

namespace {

struct Stat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

// The command name may hold spaces and parentheses: it runs from the first '(' to the last ')'.
bool read_stat(pid_t pid, Stat& out) {
  const auto stat_text = files::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat_text) return false;
  const std::string& text = *stat_text;
  const auto open = text.find('('), close = text.rfind(')');
  // After the name the line reads ") S PPID …": the state sits at close+2 and the parent number
  // starts at close+4, and atol stops at the next blank.
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return false;
  out.name = text.substr(open + 1, close - open - 1);
  out.state = text[close + 2];
  out.parent = static_cast<pid_t>(std::atol(text.c_str() + close + 4));
  return true;
}

// Descriptor targets are matched by string prefix, and the target must be longer than the prefix,
// so the folder itself does not count. An unreadable fd directory yields false.
bool holds_file_under(pid_t pid, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto target = fs::read_symlink(it->path(), ec);
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string text = target.string();
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> network_processes_using(const fs::path& folder) {
  std::vector<pid_t> out;
  std::error_code ec;
  // Open files show with the folder's resolved path.
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) resolved = folder;
  // Appending an empty part adds a trailing slash, so "/a/prof" cannot match "/a/prof2/x".
  const std::string prefix = (resolved / "").string();
  const pid_t self = ::getpid();
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    Stat stat;
    if (!read_stat(pid, stat) || stat.parent != self || stat.name.rfind("WebKitNetwork", 0) != 0) continue;
    if (holds_file_under(pid, prefix)) out.push_back(pid);
  }
  return out;
}

bool process_ended(pid_t pid) {
  Stat stat;
  // A number taken again by someone else's process no longer names ours.
  return !read_stat(pid, stat) || stat.state == 'Z' || stat.state == 'X' || stat.parent != ::getpid();
}

}  // namespace talv::platform
