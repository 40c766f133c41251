#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/profile_sync.hpp"
#include "commands/accounts/quick_reply.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_open.hpp"
#include "session_test_support.hpp"
#include "support/refused_proxy_hosts.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


std::optional<platform::ViewId> view_of(const std::string& id) {
  auto v = platform::find_view(session_label(id));
  if (!v) return std::nullopt;
  return v->view;
}

struct Commands : ::testing::Test {
  SessionState s;
  AppState& state() { return *s.state; }
  void save_file(const std::vector<AccountConfig>& list) { ASSERT_TRUE(save_accounts(state(), list)); }
  void TearDown() override {
    for (const auto& label : platform::view_labels()) {
      if (label.rfind("session-", 0) != 0) continue;
      if (auto v = platform::find_view(label)) (void)platform::close_view(v->view);
    }
  }
};

TEST_F(Commands, SelectOpensOneSessionAndClosesTheOthers) {
  save_file({fixture_account("sel-a", "/whoami"), fixture_account("sel-b", "/whoami")});
  ASSERT_TRUE(run_task(select_account(state(), "sel-a")));
  EXPECT_EQ(state().active_account, "sel-a");
  ASSERT_TRUE(view_of("sel-a"));
  EXPECT_TRUE(platform::session_view_visible(*view_of("sel-a")));
  EXPECT_TRUE(fs::is_directory(s.root / "data" / "sessions" / "sel-a"));

  ASSERT_TRUE(run_task(select_account(state(), "sel-b")));
  EXPECT_EQ(state().active_account, "sel-b");
  EXPECT_FALSE(view_of("sel-a"));
  EXPECT_EQ(state().open_sessions.size(), 1u);
  EXPECT_EQ(state().open_sessions.at("sel-b"), "session-sel-b");

  // Unknown id: nothing changes. The active account again: same view, placed again.
  const auto b = *view_of("sel-b");
  auto missing = run_task(select_account(state(), "nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "账号不存在");
  ASSERT_TRUE(run_task(select_account(state(), "sel-b")));
  EXPECT_EQ(*view_of("sel-b"), b);

  // The relayout task lays the view out again after the drawer moved behind its back.
  {
    std::lock_guard lock(state().drawer_open_lock);
    state().drawer_open = true;
  }
  const auto before = platform::session_view_bounds(b)->h;
  pump_for(600ms);
  EXPECT_EQ(platform::session_view_bounds(b)->h, before - 182);
}

TEST_F(Commands, CookiesAreKeptPerAccountAndClearingTheCacheLogsOut) {
  save_file({fixture_account("jar-a", "/login?as=ann"), fixture_account("jar-b", "/whoami")});
  ASSERT_TRUE(run_task(select_account(state(), "jar-a")));
  ASSERT_TRUE(eventually(*view_of("jar-a"), "document.title", "\"logged in\""));
  ASSERT_TRUE(run_task(select_account(state(), "jar-b")));
  ASSERT_TRUE(eventually(*view_of("jar-b"), "document.title", "\"anon\"")) << "the other account's cookie leaked";

  // Reopening jar-a on /whoami shows its own login.
  auto a = fixture_account("jar-a", "/whoami");
  ASSERT_TRUE(run_task(save_account(state(), a)));
  ASSERT_TRUE(run_task(select_account(state(), "jar-a")));
  ASSERT_TRUE(eventually(*view_of("jar-a"), "document.title", "\"ann\""));

  ASSERT_TRUE(run_task(clear_account_cache(state(), "jar-a")));
  EXPECT_EQ(state().active_account, "jar-a");
  ASSERT_TRUE(view_of("jar-a"));
  EXPECT_TRUE(eventually(*view_of("jar-a"), "document.title", "\"anon\"")) << "the login survived clearing the cache";
}

TEST_F(Commands, SaveReopensOnlyTheActiveAccount) {
  save_file({fixture_account("sv-a", "/a")});
  ASSERT_TRUE(run_task(select_account(state(), "sv-a")));
  const auto old_view = *view_of("sv-a");
  auto edited = fixture_account("sv-a", "/edited");
  auto saved = run_task(save_account(state(), edited));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(view_of("sv-a"));
  EXPECT_NE(*view_of("sv-a"), old_view);
  EXPECT_TRUE(eventually(*view_of("sv-a"), "location.pathname", "\"/edited\""));

  // A new account: hexadecimal id, appended, not opened.
  AccountConfig fresh = fixture_account("", "/x");
  auto first = run_task(save_account(state(), fresh));
  ASSERT_TRUE(first) << first.error();
  const std::string id = (*first)["id"];
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(view_of(id));
  auto second = run_task(save_account(state(), fresh));
  ASSERT_TRUE(second);
  EXPECT_NE((*second)["id"], id) << "two new accounts got one id";
  auto again = account_config_from_value(*first);
  ASSERT_TRUE(again);
  ASSERT_TRUE(run_task(save_account(state(), *again)));
  EXPECT_EQ(load_accounts(state())->size(), 3u);

  struct Bad {
    AccountConfig config;
    std::string error;
  };
  AccountConfig blank = fixture_account("b1", "/"), bare = fixture_account("b2", "/"), ftp = fixture_account("b3", "/"),
                slash = fixture_account("a/b", "/"), too_long = fixture_account(std::string(5000, 'i'), "/");
  blank.name = "   ";
  bare.url = "example.com";
  ftp.url = "ftp://example.com";
  // A proxy host with a port, path or user name of its own would override the port field.
  AccountConfig own_port = fixture_account("b4", "/"), backslash = fixture_account("b5", "/"),
                user_in_host = fixture_account("b6", "/");
  own_port.proxy = ProxyConfig{true, "socks5", "127.0.0.1:1080/", 1081, std::nullopt, std::nullopt};
  backslash.proxy = ProxyConfig{true, "http", "127.0.0.1\\", 8080, "u", "p"};
  user_in_host.proxy = ProxyConfig{true, "http", "u@127.0.0.1", 8080, std::nullopt, std::nullopt};
  for (const auto& [config, error] : {Bad{blank, "账号名称不能为空"}, Bad{bare, "账号网址无效，需以 http(s):// 开头"},
                                      Bad{ftp, "账号网址无效，需以 http(s):// 开头"},
                                      Bad{slash, std::string(not_folder_safe_error)},
                                      Bad{too_long, std::string(not_folder_safe_error)},
                                      Bad{own_port, std::string(bad_proxy_host_error)},
                                      Bad{backslash, std::string(bad_proxy_host_error)},
                                      Bad{user_in_host, std::string(bad_proxy_host_error)}}) {
    auto r = run_task(save_account(state(), config));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(load_accounts(state())->size(), 3u);
}

// A host with a character a URL's host refuses is refused when saved, and when a stored file holds
// it, at open, on both routes, with the one text; no session opens.
TEST_F(Commands, AProxyHostNoUrlCouldHoldIsRefusedOnSaveAndWhenStored) {
  int n = 0;
  for (const auto& host : test::refused_proxy_hosts()) {
    for (const bool relay : {false, true}) {
      SCOPED_TRACE(host + (relay ? " through a relay" : " directly"));
      auto account = fixture_account("bad-host-" + std::to_string(n++), "/whoami");
      account.proxy = ProxyConfig{true, relay ? "socks5" : "http", host, 1080, std::nullopt, std::nullopt};
      if (relay) account.proxy->username = "u", account.proxy->password = "p";
      auto saved = run_task(save_account(state(), account));
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), std::string(bad_proxy_host_error));
      save_file({account});  // as an older version or a hand edit left it
      auto opened = run_task(select_account(state(), account.id));
      ASSERT_FALSE(opened) << "opened";
      EXPECT_EQ(opened.error(), std::string(bad_proxy_error_prefix) + std::string(bad_proxy_host_error));
      EXPECT_FALSE(view_of(account.id));
      EXPECT_TRUE(state().relays.empty());
    }
  }
}

// A proxy host is saved in the one form every route uses (a host stored in another form by an older
// version opens read as its form: SessionProxyRoutes.EachRouteReachesAProxyNamedByItsHost).
TEST_F(Commands, AProxyHostIsSavedInItsOneForm) {
  int n = 0;
  for (const auto& [typed, form] : test::proxy_host_forms()) {
    for (const bool relay : {false, true}) {
      SCOPED_TRACE(typed + (relay ? " through a relay" : " directly"));
      auto account = fixture_account("host-form-" + std::to_string(n++), "/whoami");
      account.proxy = ProxyConfig{true, relay ? "socks5" : "http", typed, 1080, std::nullopt, std::nullopt};
      if (relay) account.proxy->username = "u", account.proxy->password = "p";
      ASSERT_TRUE(run_task(save_account(state(), account)));
      const auto stored = load_accounts(state());
      ASSERT_TRUE(stored) << stored.error();
      const auto saved = std::ranges::find(*stored, account.id, &AccountConfig::id);
      ASSERT_NE(saved, stored->end());
      EXPECT_EQ(saved->proxy->host, form);
    }
  }
}

TEST_F(Commands, DeleteClosesRemovesAndForgets) {
  save_file({fixture_account("del-a", "/a"), fixture_account("del-a", "/dup"), fixture_account("keep", "/k")});
  ASSERT_TRUE(run_task(select_account(state(), "del-a")));
  ASSERT_TRUE(delete_account(state(), "del-a"));
  EXPECT_FALSE(view_of("del-a"));
  EXPECT_EQ(state().active_account, std::nullopt);
  EXPECT_TRUE(state().open_sessions.empty());
  EXPECT_FALSE(fs::exists(s.root / "data" / "sessions" / "del-a"));
  auto left = load_accounts(state());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "keep");
  EXPECT_TRUE(reload_account(state(), "del-a"));  // no session: nothing to do
}

// The network process of a deleted account's context flushes storage on its way out; none of that may
// bring the folder back, and the folder marked at the delete is gone once that process has ended. Three ways to be deleted: while shown, just after switching away (the idle
// context not yet released) and after coming back past the release delay (a context made anew).
TEST_F(Commands, ADeletedAccountsFolderStaysGone) {
  save_file({fixture_account("gone-shown", "/stores"), fixture_account("gone-left", "/stores"),
             fixture_account("gone-back", "/stores"), fixture_account("stay", "/whoami")});
  const fs::path sessions = s.root / "data" / "sessions";
  auto open_and_store = [&](const std::string& id) {
    ASSERT_TRUE(run_task(select_account(state(), id)));
    ASSERT_TRUE(eventually(*view_of(id), "document.title", "\"stored\""));
  };
  open_and_store("gone-back");
  ASSERT_TRUE(run_task(select_account(state(), "stay")));
  pump_for(4500ms);
  open_and_store("gone-back");
  ASSERT_TRUE(delete_account(state(), "gone-back"));
  open_and_store("gone-left");
  ASSERT_TRUE(run_task(select_account(state(), "stay")));
  ASSERT_TRUE(delete_account(state(), "gone-left"));
  open_and_store("gone-shown");
  ASSERT_TRUE(delete_account(state(), "gone-shown"));
  pump_for(6s);
  for (const char* id : {"gone-shown", "gone-left", "gone-back"})
    EXPECT_FALSE(fs::exists(sessions / id)) << id << "'s folder came back";
  // Nothing marked for removal is left over either: the stay account's folder is all there is.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(sessions)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"stay"});
  EXPECT_TRUE(fs::exists(sessions / "stay"));
  EXPECT_EQ(load_accounts(state())->size(), 1u);
}

TEST_F(Commands, QuickReplyLandsInTheLastVisibleBox) {
  save_file({fixture_account("qr", "/chat"), fixture_account("qr-t", "/chat-textarea")});
  auto not_open = send_quick_reply(state(), "qr", "x");
  ASSERT_FALSE(not_open);
  EXPECT_EQ(not_open.error(), "该账号尚未打开，请先选中账号");

  ASSERT_TRUE(run_task(select_account(state(), "qr")));
  const auto v = *view_of("qr");
  ASSERT_TRUE(eventually(v, "!!document.getElementById('rich')", "true"));
  ASSERT_TRUE(eval(v, "(function(){var r=document.createRange();var el=document.getElementById('rich');"
                      "r.selectNodeContents(el);r.collapse(false);var s=getSelection();s.removeAllRanges();s.addRange(r);return 1})()"));
  const std::string phrase = "say \"hi\" \\ now\nline two </script> \u2028";
  ASSERT_TRUE(send_quick_reply(state(), "qr", phrase));
  // The editable div is the last visible box (the hidden textarea after it is skipped); its text stays
  // and the phrase lands at the caret, quotes, backslash and markup-like text unchanged.
  EXPECT_TRUE(eventually(v,
                         "(function(){var t=document.getElementById('rich').innerText;"
                         "return t.indexOf('hello')===0&&t.indexOf('say \"hi\" \\\\ now')>0&&t.indexOf('line two </script>')>0})()",
                         "true"))
      << eval(v, "document.getElementById('rich').innerText").value_or("?");
  EXPECT_EQ(eval(v, "document.getElementById('first').value"), "\"draft one\"");
  EXPECT_EQ(eval(v, "document.getElementById('hidden').value"), "\"hidden\"");

  ASSERT_TRUE(run_task(select_account(state(), "qr-t")));
  const auto t = *view_of("qr-t");
  ASSERT_TRUE(eventually(t, "typeof window.inputs", "\"number\""));
  ASSERT_TRUE(send_quick_reply(state(), "qr-t", "replaced"));
  EXPECT_TRUE(eventually(t, "document.getElementById('box').value", "\"replaced\""));
  EXPECT_EQ(eval(t, "window.inputs"), "1");
  ASSERT_TRUE(send_quick_reply(state(), "qr-t", std::string(1 << 20, 'x')));
  EXPECT_TRUE(eventually(t, "document.getElementById('box').value.length", std::to_string(1 << 20)));
}

TEST_F(Commands, ProfileSyncMergesNamesAndNeverResurrects) {
  AccountConfig a = fixture_account("ps", "/profile?n=Page&u=page");
  a.username = "kept";
  save_file({a});
  ASSERT_TRUE(run_task(select_account(state(), "ps")));
  ASSERT_TRUE(eventually(*view_of("ps"), "document.title", "\"profile\""));
  // What the reader found, in its own world; the page's own record there is never read.
  ASSERT_TRUE(found_profile(*view_of("ps"), "  Nick  ", "handle"));

  auto first = run_task(sync_account_profiles(state()));
  ASSERT_TRUE(first) << first.error();
  auto list = load_accounts(state());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].nickname, "Nick");
  EXPECT_EQ((*list)[0].username, "kept");
  EXPECT_EQ((*first)[0]["nickname"], "Nick");

  // Nothing new: the file is not written again.
  const auto stamp = fs::last_write_time(s.root / "data" / "accounts.json");
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(run_task(sync_account_profiles(state())));
  EXPECT_EQ(fs::last_write_time(s.root / "data" / "accounts.json"), stamp);

  // Deleted while the session is still open: not brought back.
  ASSERT_TRUE(update_accounts(state(), [](std::vector<AccountConfig>& l) -> Result<bool> {
    l.clear();
    return true;
  }));
  auto after = run_task(sync_account_profiles(state()));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_TRUE(load_accounts(state())->empty());
}

// A name on the page longer than the reader's cut is stored as the reader cut it, whole code points
// only; the page's own reader and its record, in the page's world, count for nothing.
TEST_F(Commands, ProfileSyncStoresAPagesNamesOnlyUpToTheReadersCut) {
  save_file({fixture_account("greedy", "/greedy-profile?n=61")});
  ASSERT_TRUE(run_task(select_account(state(), "greedy")));
  ASSERT_TRUE(eventually(*view_of("greedy"), "document.title", "\"greedy\""));

  auto answer = run_task(sync_account_profiles(state()));
  ASSERT_TRUE(answer) << answer.error();
  auto list = load_accounts(state());
  ASSERT_EQ(list->size(), 1u);
  const std::string cut = std::string(61, 'N') + "\xF0\x9F\x98\x80";  // 61 + 2 of 64 units
  EXPECT_EQ((*list)[0].nickname, cut);
  EXPECT_EQ((*list)[0].username, std::nullopt);
  EXPECT_EQ((*answer)[0]["nickname"], cut);
  EXPECT_LT(fs::file_size(s.root / "data" / "accounts.json"), 4096u);
}

// The most the UI thread itself ran between two ticks of a 5 ms timer while one profile sync runs.
std::chrono::duration<double, std::milli> longest_hold_of_a_sync(AppState& state) {
  test::UiGapMeter meter;
  EXPECT_TRUE(run_task(sync_account_profiles(state)));
  return meter.stop().longest_on_cpu;
}

// A page whose own tick returns 20 M characters and whose own record holds 20 M: the tick the sync
// runs is the reader's in the program's world, nothing of the page's crosses, the name comes from
// the page's heading, and the UI thread is held no longer than for a page with a short name.
TEST_F(Commands, ProfileSyncTakesNothingOfThePagesOwnTickOrRecord) {
  save_file({fixture_account("fair", "/profile?n=Fair"), fixture_account("huge", "/greedy-profile?n=10")});
  ASSERT_TRUE(run_task(select_account(state(), "fair")));
  ASSERT_TRUE(eventually(*view_of("fair"), "document.title", "\"profile\""));
  ASSERT_TRUE(found_profile(*view_of("fair"), "Fair", ""));
  auto quiet = std::chrono::duration<double, std::milli>::max();
  for (int i = 0; i < 3; ++i) quiet = std::min(quiet, longest_hold_of_a_sync(state()));
  EXPECT_EQ((*load_accounts(state()))[0].nickname, "Fair");

  ASSERT_TRUE(run_task(select_account(state(), "huge")));
  ASSERT_TRUE(eventually(*view_of("huge"), "document.title", "\"greedy\""));
  auto hostile = std::chrono::duration<double, std::milli>::max();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) hostile = std::min(hostile, longest_hold_of_a_sync(state()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  auto list = load_accounts(state());
  ASSERT_EQ(list->size(), 2u);
  std::string smileys;
  for (int i = 0; i < 27; ++i) smileys += "\xF0\x9F\x98\x80";  // 10 + 54 of 64 units
  EXPECT_EQ((*list)[1].nickname, std::string(10, 'N') + smileys);
  EXPECT_EQ((*list)[1].username, std::nullopt);
  EXPECT_EQ(log.find("was dropped in its page"), std::string::npos) << log;
  EXPECT_LT(hostile, std::max(3 * quiet, std::chrono::duration<double, std::milli>(60)))
      << "a short name: " << quiet.count() << " ms";
}

TEST_F(Commands, ProfileSyncGivesUpOnAPageThatNeverAnswers) {
  save_file({fixture_account("slow", "/slow")});
  ASSERT_TRUE(run_task(select_account(state(), "slow")));
  const auto start = std::chrono::steady_clock::now();
  auto r = run_task(sync_account_profiles(state()));
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace talv::accounts
