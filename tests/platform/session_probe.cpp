// A small program that opens real sessions and ends, so tests can restart the data managers or run
// them as another user:
//   talv_session_probe DATA_DIR STEP...
// Each step prints "ID title JSON" once its page has loaded, or "ID error TEXT":
//   ID=URL          opens the account's session on URL (no account file involved)
//   select:ID=URL   puts the account into accounts.json (replacing its record) and selects it
//   select-start:ID=URL  the same, and in the turn of the loop that has closed the other accounts'
//                   views prints "ID switching" without waiting for the rest
//   go:ID=URL       navigates the account's open view to URL (its own address: a reload)
//   clear:ID        clears the account's cache (it reopens when active)
//   clear-start:ID  starts clearing the cache of the account's open view and, in the turn of the loop
//                   that marks its folder, prints "ID clearing" without waiting for the rest
//   delete:ID       deletes the account; prints "ID deleted"
//   hold:           prints "- held" and stops turning the loop for good (for a kill from outside)
//   pause:MS        turns the loop for MS milliseconds; prints nothing
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/session_open.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "session_test_support.hpp"

using namespace talv;
using namespace talv::testing_support;

namespace {

// A bound for a page that never loads, far past what a loopback page takes on a busy machine.
constexpr std::chrono::seconds page_limit{60};

void print_page(const std::string& id, const std::string& want_href = "") {
  auto found = platform::find_view(accounts::session_label(id));
  if (!found) {
    std::printf("%s error no view\n", id.c_str());
    return;
  }
  // After a navigation the old document may still answer: it carries a mark the new one lacks.
  const std::string href_check =
      want_href.empty() ? "true"
                        : "window.__probeLeft !== true && location.href === " + std::string(json::Value(want_href).dump());
  const bool loaded =
      eventually(found->view, "(" + href_check + ") && document.readyState === 'complete' && document.title.length > 0",
                 "true", page_limit);
  const auto title = eval(found->view, "document.title");
  std::printf("%s %s %s\n", id.c_str(), loaded ? "title" : "unloaded", title.value_or("none").c_str());
}

// Turns the loop one source at a time until `done`: a check after each turn sees a state that the next
// turn may already undo.
bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A profile folder taken out of use: renamed to "removed-…" under sessions.
bool has_marked_folder(const std::filesystem::path& data_dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "sessions", ec))
    if (entry.path().filename().string().starts_with("removed-")) return true;
  return false;
}

boost::asio::awaitable<void> select_in_background(AppState& state, std::string id) {
  (void)co_await accounts::select_account(state, std::move(id));
}

boost::asio::awaitable<void> clear_in_background(AppState& state, std::string id) {
  (void)co_await accounts::clear_account_cache(state, std::move(id));
}

void put_account(AppState& state, const AccountConfig& account) {
  (void)accounts::update_accounts(state, [&](std::vector<AccountConfig>& list) -> Result<bool> {
    for (auto& existing : list) {
      if (existing.id == account.id) {
        existing = account;
        return true;
      }
    }
    list.push_back(account);
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  platform::keep_created_files_private();  // as the program does at start
  session_world();
  AppState state{argv[1]};
  std::set<std::string> opened_ids;  // every account a step opened a view for
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    std::string verb;
    if (const auto colon = step.find(':'); colon != std::string::npos && step.find('=') > colon) {
      verb = step.substr(0, colon);
      step = step.substr(colon + 1);
    }
    if (verb == "pause") {
      pump_for(std::chrono::milliseconds(std::stoi(step)));
      continue;
    }
    if (verb == "hold") {
      std::printf("- held\n");
      std::fflush(stdout);
      // Nothing that waits for the UI thread runs again: a delete or clear stays where it stands.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (verb == "delete") {
      auto deleted = accounts::delete_account(state, step);
      std::printf("%s %s\n", step.c_str(), deleted ? "deleted" : ("error " + deleted.error()).c_str());
      std::fflush(stdout);
      continue;
    }
    if (verb == "clear-start") {
      platform::spawn(clear_in_background(state, step));
      // The clear lets the account's context go and marks its folder in one call on this thread; a
      // later turn notices that the context's network process has ended and the clear then removes
      // the marked folder. So the loop stops in the turn of the mark, before any such later turn.
      const bool marked = turn_until([&] { return has_marked_folder(state.data_dir); }, std::chrono::seconds(60));
      std::printf("%s %s\n", step.c_str(), marked ? "clearing" : "error the folder was not marked");
      std::fflush(stdout);
      continue;
    }
    if (verb == "clear") {
      auto cleared = run_task(accounts::clear_account_cache(state, step));
      if (!cleared) std::printf("%s error %s\n", step.c_str(), cleared.error().c_str());
      else print_page(step);
      continue;
    }
    const auto eq = step.find('=');
    if (eq == std::string::npos) return 2;
    AccountConfig account;
    account.id = step.substr(0, eq);
    account.name = account.id;
    account.url = step.substr(eq + 1);
    if (verb == "go") {
      auto found = platform::find_view(accounts::session_label(account.id));
      if (found)
        (void)platform::evaluate_script(found->view,
                                        "window.__probeLeft = true; location.href = " + json::Value(account.url).dump());
      print_page(account.id, account.url);
      continue;
    }
    if (verb == "select-start") {
      put_account(state, account);
      platform::spawn(select_in_background(state, account.id));
      // The views that select closes leave their contexts idle for a few seconds before letting them go:
      // stopping in the turn of the last close is well inside that, however slow the machine.
      const bool switched = turn_until(
          [&] {
            return std::ranges::none_of(opened_ids, [&](const std::string& other) {
              return other != account.id && platform::find_view(accounts::session_label(other));
            });
          },
          std::chrono::seconds(60));
      opened_ids.insert(account.id);
      std::printf("%s %s\n", account.id.c_str(), switched ? "switching" : "error the other views stayed");
      std::fflush(stdout);
      continue;
    }
    Result<void> opened;
    opened_ids.insert(account.id);
    if (verb == "select") {
      put_account(state, account);
      opened = run_task(accounts::select_account(state, account.id));
    } else if (verb.empty()) {
      opened = run_task(accounts::open_session(state, account));
    } else {
      return 2;
    }
    if (!opened) {
      std::printf("%s error %s\n", account.id.c_str(), opened.error().c_str());
      continue;
    }
    print_page(account.id);
  }
  close_all_sessions(state);
  pump_for(std::chrono::milliseconds(200));
  std::fflush(stdout);
  // GTK and WebKit keep their allocations until exit; the leak checker has nothing to say here.
  _exit(0);
}
