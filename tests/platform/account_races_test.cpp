// Account commands overlapping each other against one accounts.json, with real session views open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/profile_sync.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_open.hpp"
#include "commands/accounts/ui_hop.hpp"
#include "session_test_support.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// Every task answers "" on success or its error text.
using Outcome = asio::awaitable<std::string>;

Outcome saved(asio::awaitable<Result<json::Value>> task, std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  auto r = co_await std::move(task);
  co_return r ? std::string() : r.error();
}

Outcome finished(asio::awaitable<Result<void>> task) {
  auto r = co_await std::move(task);
  co_return r ? std::string() : r.error();
}

// delete_account is a UI-thread command; the bridge would run it there between the tasks' hops.
Outcome deleted(AppState& state, std::string id, std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  auto remove = [&state, &id] { return delete_account(state, id); };
  auto r = co_await on_ui(remove);
  co_return r ? std::string() : r.error();
}

// Starts every task at once on the runtime and turns the UI loop until all have answered.
std::vector<std::string> run_together(std::vector<Outcome> tasks) {
  std::mutex lock;
  std::vector<std::string> answers(tasks.size());
  std::atomic<std::size_t> left = tasks.size();
  std::exception_ptr error;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    asio::co_spawn(platform::runtime(), std::move(tasks[i]), [&, i](std::exception_ptr e, std::string answer) {
      std::lock_guard g(lock);
      if (e) error = e;
      answers[i] = std::move(answer);
      --left;
    });
  }
  const bool done = pump_until([&] { return left == 0; }, 300s);
  if (!done) throw std::runtime_error("tasks did not finish");
  if (error) std::rethrow_exception(error);
  return answers;
}

std::map<std::string, AccountConfig> by_id(const std::vector<AccountConfig>& list) {
  std::map<std::string, AccountConfig> out;
  for (const auto& a : list) EXPECT_TRUE(out.emplace(a.id, a).second) << "id twice in the file: " << a.id;
  return out;
}

std::set<std::string> session_view_labels() {
  std::set<std::string> out;
  for (const auto& label : platform::view_labels())
    if (label.rfind("session-", 0) == 0) out.insert(label);
  return out;
}

struct Races : ::testing::Test {
  SessionState s;
  AppState& state() { return *s.state; }
  void TearDown() override {
    pump_for(600ms);  // relayout passes of the selections still use this test's state
    for (const auto& label : session_view_labels())
      if (auto v = platform::find_view(label)) (void)platform::close_view(v->view);
  }
};

TEST_F(Races, SavesDeletesAndSyncsTogetherLoseNothing) {
  // Open sessions: three that keep reporting names, three that get deleted while syncs wait on them,
  // and one page that never answers, so every sync waits its full limit before it merges.
  std::vector<AccountConfig> initial;
  for (int i = 0; i < 3; ++i) {
    auto k = fixture_account("keep" + std::to_string(i), "/profile?n=%20Nick%20" + std::to_string(i) + "%20&u=user" + std::to_string(i));
    if (i == 0) k.username = "own";
    initial.push_back(k);
  }
  for (int i = 0; i < 3; ++i) initial.push_back(fixture_account("gone" + std::to_string(i), "/profile?n=Ghost"));
  initial.push_back(fixture_account("stall", "/slow"));
  for (int i = 0; i < 5; ++i) initial.push_back(fixture_account("edit" + std::to_string(i), "/e"));
  for (int i = 0; i < 5; ++i) initial.push_back(fixture_account("drop" + std::to_string(i), "/d"));
  ASSERT_TRUE(save_accounts(state(), initial));
  std::vector<Outcome> openings;
  for (const auto& a : initial)
    if (!a.id.starts_with("edit") && !a.id.starts_with("drop")) openings.push_back(finished(open_session(state(), a)));
  for (const auto& failure : run_together(std::move(openings))) ASSERT_EQ(failure, "");
  for (const auto& a : initial) {
    if (!a.id.starts_with("keep") && !a.id.starts_with("gone")) continue;
    auto v = platform::find_view(session_label(a.id));
    ASSERT_TRUE(v && eventually(v->view, "document.title", "\"profile\"", 60s)) << a.id;
    const std::string i(1, a.id.back());
    const bool kept = a.id.starts_with("keep");
    ASSERT_TRUE(found_profile(v->view, kept ? " Nick " + i + " " : "Ghost", kept ? "user" + i : "")) << a.id;
  }
  // Twenty saves and deletes spread over the syncs' waits, four syncs started a little apart.
  std::vector<Outcome> tasks;
  std::vector<std::string> kinds;
  for (int i = 0; i < 7; ++i) {
    auto fresh = fixture_account("", "/new");
    fresh.name = "new " + std::to_string(i);
    tasks.push_back(saved(save_account(state(), fresh), std::chrono::milliseconds(40 + 150 * i)));
    kinds.push_back("save new " + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) {
    auto edit = fixture_account("edit" + std::to_string(i), "/e");
    edit.name = "edited " + std::to_string(i);
    tasks.push_back(saved(save_account(state(), edit), std::chrono::milliseconds(100 + 200 * i)));
    kinds.push_back("save edit" + std::to_string(i));
  }
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(deleted(state(), "gone" + std::to_string(i), std::chrono::milliseconds(200 + 400 * i)));
    kinds.push_back("delete gone" + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(deleted(state(), "drop" + std::to_string(i), std::chrono::milliseconds(20 + 230 * i)));
    kinds.push_back("delete drop" + std::to_string(i));
  }
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(saved(sync_account_profiles(state()), std::chrono::milliseconds(350 * i)));
    kinds.push_back("sync " + std::to_string(i));
  }
  const auto answers = run_together(std::move(tasks));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "") << kinds[i];
  // Read before any further sync, so the names below came from the overlapping ones.
  auto file = load_accounts(state());
  ASSERT_TRUE(file) << file.error();
  auto accounts = by_id(*file);
  EXPECT_EQ(accounts.size(), 3u + 1u + 5u + 7u);
  for (int i = 0; i < 3; ++i) {
    const auto& k = accounts["keep" + std::to_string(i)];
    EXPECT_EQ(k.nickname, "Nick " + std::to_string(i));
    EXPECT_EQ(k.username, i == 0 ? "own" : "user" + std::to_string(i)) << "a stored user name is never replaced";
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(accounts["edit" + std::to_string(i)].name, "edited " + std::to_string(i));
  for (const char* gone : {"gone0", "gone1", "gone2", "drop0", "drop1", "drop2", "drop3", "drop4"})
    EXPECT_FALSE(accounts.contains(gone)) << gone << " came back";
  std::set<std::string> new_names;
  for (const auto& [id, a] : accounts) {
    if (!a.name.starts_with("new ")) continue;
    new_names.insert(a.name);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_EQ(new_names.size(), 7u);
  EXPECT_TRUE(accounts.contains("stall"));

  // The deleted sessions are closed and forgotten; the others stay open.
  EXPECT_EQ(session_view_labels(), (std::set<std::string>{"session-keep0", "session-keep1", "session-keep2",
                                                          "session-stall"}));
  EXPECT_EQ(state().open_sessions.size(), 4u);
}

TEST_F(Races, HundredSelectionsAtOnceLeaveOneShown) {
  // A hundred calls over ten accounts, each selected ten times in the mix: every account costs a WebKit
  // context of its own for the life of the process. Every third goes through a local relay
  // (credentials to a proxy that is not there).
  std::vector<AccountConfig> list;
  for (int i = 0; i < 10; ++i) {
    auto a = fixture_account("many" + std::to_string(i), "/p" + std::to_string(i));
    if (i % 3 == 0) {
      ProxyConfig proxy;
      proxy.enabled = true;
      proxy.serverType = i % 2 == 0 ? "http" : "socks5";
      proxy.host = "127.0.0.1";
      proxy.port = 9;
      proxy.username = "u";
      proxy.password = "p";
      a.proxy = proxy;
    }
    list.push_back(a);
  }
  ASSERT_TRUE(save_accounts(state(), list));

  std::vector<Outcome> tasks;
  for (std::size_t i = 0; i < 100; ++i) tasks.push_back(finished(select_account(state(), list[i % list.size()].id)));
  const auto answers = run_together(std::move(tasks));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "") << list[i % list.size()].id;
  pump_for(600ms);  // the last relayout passes

  std::string active;
  {
    std::lock_guard lock(state().active_account_lock);
    ASSERT_TRUE(state().active_account);
    active = *state().active_account;
  }
  // Selections that began together may each keep their own session open, but every open view is
  // recorded, only the active one is shown, and relays belong to recorded sessions that need them.
  std::set<std::string> recorded;
  for (const auto& [id, label] : state().open_sessions) {
    EXPECT_EQ(label, session_label(id));
    recorded.insert(label);
  }
  EXPECT_EQ(session_view_labels(), recorded);
  const auto views = std::ranges::count_if(platform::view_labels(), [](const std::string& l) { return l.starts_with("session-"); });
  EXPECT_EQ(static_cast<std::size_t>(views), recorded.size()) << "one account got two views";
  EXPECT_TRUE(recorded.contains(session_label(active)));
  std::vector<std::string> shown;
  for (const auto& label : recorded)
    if (platform::session_view_visible(platform::find_view(label)->view)) shown.push_back(label);
  EXPECT_EQ(shown, std::vector<std::string>{session_label(active)});
  for (const auto& [id, handle] : state().relays) {
    EXPECT_TRUE(state().open_sessions.contains(id)) << "relay of a closed session: " << id;
    EXPECT_EQ(std::stoi(id.substr(4)) % 3, 0) << "relay for a session without credentials: " << id;
  }
  // The next selection closes everything else.
  ASSERT_TRUE(run_task(select_account(state(), "many0")));
  EXPECT_EQ(session_view_labels(), std::set<std::string>{"session-many0"});
  EXPECT_EQ(state().relays.size(), 1u);
  EXPECT_EQ(load_accounts(state())->size(), 10u);
}

}  // namespace
}  // namespace talv::accounts
