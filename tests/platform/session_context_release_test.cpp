#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/session_identity.hpp"
#include "session_test_support.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// WebKit network processes started by this process: each session context has one of its own.
int network_processes() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text;
    try {
      std::ifstream stat(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(stat), {});
    } catch (const std::exception&) {
      continue;  // the process ended while it was read (ESRCH): it no longer counts
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitNetwork") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    count += parent == self;
  }
  return count;
}

platform::ViewId view_of(const std::string& id) { return platform::find_view(session_label(id)).value().view; }

TEST(SessionContextRelease, AnIdleAccountGivesItsNetworkProcessBackAndKeepsItsCookies) {
  SessionState s;
  AppState& state = *s.state;
  std::vector<AccountConfig> list(2);
  list[0].id = list[0].name = "rel-a";
  list[0].url = session_world().site.url("/login?as=ann");
  list[1].id = list[1].name = "rel-b";
  list[1].url = session_world().site.url("/whoami");
  ASSERT_TRUE(save_accounts(state, list));
  ASSERT_TRUE(run_task(select_account(state, "rel-a")));
  ASSERT_TRUE(eventually(view_of("rel-a"), "document.title", "\"logged in\""));
  const int with_one = network_processes();

  // Switching away closes rel-a's view; its context goes a few seconds later, taking its process.
  ASSERT_TRUE(run_task(select_account(state, "rel-b")));
  ASSERT_TRUE(eventually(view_of("rel-b"), "document.title", "\"anon\""));
  EXPECT_TRUE(pump_until([&] { return network_processes() <= with_one; }, 20s))
      << network_processes() << " network processes, " << with_one << " with one session open";

  // A fresh context on the same folder reads the login back from the cookie store.
  list[0].url = list[1].url;
  ASSERT_TRUE(run_task(save_account(state, list[0])));
  ASSERT_TRUE(run_task(select_account(state, "rel-a")));
  EXPECT_TRUE(eventually(view_of("rel-a"), "document.title", "\"ann\""));
  close_all_sessions(state);
  pump_for(600ms);  // the relayout passes of the last selection still use this state
}

}  // namespace
}  // namespace talv::accounts
