// A small program that opens real sessions and ends, so tests can restart the data managers or run
// them as another user:
//   talv_session_probe DATA_DIR ID=URL...
// opens each account in order and prints "ID title JSON" once its page has loaded, or "ID error TEXT".
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands/accounts/session_open.hpp"
#include "session_test_support.hpp"

using namespace talv;
using namespace talv::testing_support;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  session_world();
  AppState state{argv[1]};
  for (int i = 2; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto eq = pair.find('=');
    if (eq == std::string::npos) return 2;
    AccountConfig account;
    account.id = pair.substr(0, eq);
    account.name = account.id;
    account.url = pair.substr(eq + 1);
    auto opened = run_task(accounts::open_session(state, account));
    if (!opened) {
      std::printf("%s error %s\n", account.id.c_str(), opened.error().c_str());
      continue;
    }
    const auto view = platform::find_view(accounts::session_label(account.id))->view;
    const bool loaded = eventually(view, "document.readyState === 'complete' && document.title.length > 0", "true");
    const auto title = eval(view, "document.title");
    std::printf("%s %s %s\n", account.id.c_str(), loaded ? "title" : "unloaded", title.value_or("none").c_str());
  }
  close_all_sessions(state);
  pump_for(std::chrono::milliseconds(200));
  std::fflush(stdout);
  // GTK and WebKit keep their allocations until exit; the leak checker has nothing to say here.
  _exit(0);
}
