#include "support/named_hosts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace talv::test {
namespace {

constexpr const char* child_marker = "TALV_NAMED_HOSTS_CHILD";
constexpr const char* resolv_variable = "TALV_NAMED_HOSTS_RESOLV";

std::string tail(const std::string& text, std::size_t bytes) {
  return text.size() <= bytes ? text : "…" + text.substr(text.size() - bytes);
}

std::string head(const std::string& text, std::size_t bytes) {
  return text.size() <= bytes ? text : text.substr(0, bytes) + "…";
}

// How this process gets a mount namespace of its own: the argv before the command, and what the
// command is run through once the mounts are made.
struct PrivateMounts {
  std::vector<std::string> unshare;
  std::vector<std::string> then;
};

// Root makes one directly. Anyone else makes it inside a user namespace of their own, in which they
// stay who they are: their own ids mapped to themselves, the namespace's capabilities kept just long
// enough for the mounts and dropped before the test runs, so it sees the same permissions as outside.
std::vector<PrivateMounts> private_mount_forms() {
  const std::vector<std::string> common{"--mount", "--propagation", "private"};
  std::vector<PrivateMounts> forms;
  if (::geteuid() == 0) forms.push_back({{"unshare"}, {}});
  forms.push_back({{"unshare", "--user", "--map-user=" + std::to_string(::geteuid()),
                    "--map-group=" + std::to_string(::getegid()), "--keep-caps"},
                   {"setpriv", "--inh-caps=-all", "--ambient-caps=-all"}});
  for (auto& form : forms) form.unshare.insert(form.unshare.end(), common.begin(), common.end());
  return forms;
}

// The kernel's switches for user namespaces, as far as this machine has them.
std::string user_namespace_switches() {
  std::string out;
  for (const char* knob : {"/proc/sys/kernel/unprivileged_userns_clone", "/proc/sys/user/max_user_namespaces",
                           "/proc/sys/kernel/apparmor_restrict_unprivileged_userns"}) {
    std::error_code ec;
    if (!std::filesystem::exists(knob, ec)) continue;
    std::string name = knob + std::string_view("/proc/sys/").size(), value = read_text_file(knob);
    std::ranges::replace(name, '/', '.');
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    out += (out.empty() ? "" : ", ") + name + " = " + value;
  }
  return out.empty() ? "the kernel shows none of its switches" : out;
}

}  // namespace

NamedHostsRun run_with_named_hosts() {
  if (const char* marker = std::getenv(child_marker); marker && std::string(marker) == "1") {
    NamedHostsRun child;
    child.in_child = true;
    return child;
  }

  NamedHostsRun run;
  std::optional<PrivateMounts> mounts;
  std::string refused;
  for (auto& form : private_mount_forms()) {
    auto probe = form.unshare;
    probe.insert(probe.end(), {"mount", "--bind", "/etc/hosts", "/etc/hosts"});
    const auto tried = run_process(probe, 20);
    if (tried.exit_code == 0) {
      mounts = std::move(form);
      break;
    }
    std::string command;
    for (const auto& word : probe) command += (command.empty() ? "" : " ") + word;
    refused += "\n  " + command + ": " + tail(tried.error_tail, 300);
  }
  if (!mounts) {
    run.skipped = true;
    run.text = "no private mount namespace here, so the names cannot be set up (" +
               std::string(::geteuid() == 0 ? "root" : "not root") + "; user namespaces: " +
               user_namespace_switches() + "):" + refused;
    return run;
  }
  TempFolder folder;
  const auto hosts = folder.path() / "hosts";
  // The machine's own entries stay: only names are added.
  write_text_file(hosts, read_text_file("/etc/hosts") + "\n127.0.0.1 " + lan_name + " " + long_name + "\n");
  // A name server on loopback where nothing listens: a name the file lacks fails at once, the same
  // way on every machine, and no query leaves it.
  const auto resolv = folder.path() / "resolv.conf";
  write_text_file(resolv, "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto stderr_log = folder.path() / "stderr";
  // Without an /etc/resolv.conf the resolver already asks 127.0.0.1.
  const std::string script = "mount --bind \"$1\" /etc/hosts && { [ ! -e /etc/resolv.conf ] || mount --bind \"$2\" "
                             "/etc/resolv.conf; } && shift 2 && exec \"$@\"";
  std::vector<std::string> argv = mounts->unshare;
  argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh", hosts.string(), resolv.string()});
  argv.insert(argv.end(), mounts->then.begin(), mounts->then.end());
  argv.insert(argv.end(), {"env", std::string(child_marker) + "=1", std::string(resolv_variable) + "=" + resolv.string(), program, filter});
  const auto child = run_process(argv, 600, stderr_log);
  // A child whose filter matched nothing would pass without running anything.
  run.passed = child.exit_code == 0 && child.output.find("[  PASSED  ] 1 test") != std::string::npos;
  // Where a sanitizer report or a crash shows: the start of its error output.
  if (!run.passed)
    run.text = "the run with named hosts ended with " + std::to_string(child.exit_code) + ":\n" +
               tail(child.output, 6000) + "\n--- its error output:\n" + head(read_text_file(stderr_log), 6000);
  return run;
}

bool point_resolver_at(const std::string& address, int timeout_seconds) {
  const char* marker = std::getenv(child_marker);
  const char* resolv = std::getenv(resolv_variable);
  if (!marker || std::string(marker) != "1" || !resolv) return false;
  // Only the file bind-mounted over /etc/resolv.conf in this namespace, never the machine's own.
  struct stat ours {}, mounted {};
  if (::stat(resolv, &ours) != 0 || ::stat("/etc/resolv.conf", &mounted) != 0 || ours.st_dev != mounted.st_dev ||
      ours.st_ino != mounted.st_ino)
    return false;
  // In place: a renamed file would leave the mount on the old one.
  std::ofstream out(resolv, std::ios::trunc);
  out << "nameserver " << address << "\noptions attempts:1 timeout:" << timeout_seconds << "\n";
  return static_cast<bool>(out.flush());
}

}  // namespace talv::test
