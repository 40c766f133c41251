/*
 * Tests of opening account sessions as WebKit views: each builds a SessionState, runs open_session
 * to completion through run_task, finds the view by its session label, and checks it through
 * scripts run in the page's world (eval) or the program's (eval_ours), through its bounds and
 * visibility, and through the profile folders on disk. Tests that open views end with close_all,
 * which closes them and drops their open_sessions entries.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <filesystem>
#include <fstream>

#include "commands/accounts/session_bookkeeping.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_layout.hpp"
#include "commands/accounts/session_open.hpp"
#include "session_test_support.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;

bool fs_exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }
using namespace std::chrono_literals;

// Only the id and the URL vary between accounts built here; each has the name "n".
AccountConfig account(std::string id, std::string url) {
  AccountConfig a;
  a.id = std::move(id);
  a.name = "n";
  a.url = std::move(url);
  return a;
}

// Throws instead of returning nothing, so a missing view ends the test with the account id in the
// message.
platform::ViewId view_of(const std::string& id) {
  auto v = platform::find_view(session_label(id));
  if (!v) throw std::runtime_error("no view for " + id);
  return v->view;
}

// The ids are copied under the lock first, because forget_session changes open_sessions and would
// invalidate a loop over it; close_view's result is dropped, so an id whose view is already gone
// is still forgotten.
void close_all(AppState& state) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state.open_sessions_lock);
    for (auto& [id, label] : state.open_sessions) ids.push_back(id);
  }
  for (auto& id : ids) {
    if (auto v = platform::find_view(session_label(id))) (void)platform::close_view(v->view);
    std::lock_guard lock(state.open_sessions_lock);
    forget_session(state.open_sessions, id);
  }
}

// The page's own first script sees the fingerprint's seed and none of the program's names: the
// translation settings, the account id and the reader live in the program's world.
TEST(SessionView, PageGlobalsAreSetBeforeThePagesOwnFirstScript) {
  SessionState s;
  s.state->translation_settings = TranslationSettings{true, "auto", "en"};
  auto opened = run_task(open_session(*s.state, account("early-1", session_world().site.url("/early"))));
  ASSERT_TRUE(opened) << opened.error();
  // open_sessions maps each account id to its view label, "session-" followed by the id.
  EXPECT_EQ(s.state->open_sessions.at("early-1"), "session-early-1");
  EXPECT_TRUE(fs_exists(s.root / "data" / "sessions" / "early-1"));
  const auto view = view_of("early-1");
  // The view starts on an empty document of its own; wait for the fixture page itself.
  bool loaded = eventually(view, "location.pathname + (document.body ? 1 : 0)", "\"/early1\"");
  ASSERT_TRUE(loaded) << eval(view, "location.href + ' ' + document.readyState").value_or("no answer");
  // The fixture page stores in its title, as JSON, what its own first script read.
  auto title = eval(view, "JSON.parse(document.title)");
  ASSERT_TRUE(title);
  auto seen = json::parse(*title);
  ASSERT_TRUE(seen) << *title;
  // translate, account and tick all come back unset: the page's world sees only the seed, which
  // must match fingerprint_seed for this id.
  EXPECT_EQ((*seen)["translate"], nullptr);
  EXPECT_EQ((*seen)["seed"], fingerprint_seed("early-1"));
  EXPECT_EQ((*seen)["account"], nullptr);
  EXPECT_EQ((*seen)["tick"], "undefined");
  EXPECT_EQ(eval(view, "[typeof window.__TALV_IPC__, typeof window.__TALV_PROFILE__]"), R"(["undefined","undefined"])");
  // In the program's world the same names are set: translation enabled with target "en", the
  // account id, a tick function and the IPC object.
  EXPECT_EQ(eval_ours(view, "[window.__TRANSLATE_CONFIG__.enabled, window.__TRANSLATE_CONFIG__.targetLang, "
                            "window.__TALV_ACCOUNT_ID__, typeof window.__TALV_PROFILE_TICK__, typeof window.__TALV_IPC__]"),
            R"([true,"en","early-1","function","object"])");
  // With no override given, the user agent is the one pick_user_agent picks for the id.
  EXPECT_EQ(eval(view, "navigator.userAgent"), "\"" + pick_user_agent("early-1", std::nullopt) + "\"");
  close_all(*s.state);
}

TEST(SessionView, OpeningAnOpenAccountChangesNothingAndOverlapsMakeOneView) {
  SessionState s;
  const auto a = account("twice", session_world().site.url("/whoami"));
  ASSERT_TRUE(run_task(open_session(*s.state, a)));
  const auto first = view_of("twice");
  // A second open of an open account succeeds and leaves the same view in place.
  ASSERT_TRUE(run_task(open_session(*s.state, a)));
  EXPECT_EQ(view_of("twice"), first);
  close_all(*s.state);

  // Two openings at once: the second waits for the first and then finds its view.
  auto both = [&]() -> boost::asio::awaitable<int> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator runs both openings together and resumes once both finish; the sum counts
    // successes, so 2 means neither failed.
    auto [x, y] = co_await (open_session(*s.state, a) && open_session(*s.state, a));
    co_return int(x.has_value()) + int(y.has_value());
  };
  EXPECT_EQ(run_task(both()), 2);
  int views = 0;
  // Counting labels proves the overlapping openings made one view, not two.
  for (const auto& label : platform::view_labels()) views += label == "session-twice";
  EXPECT_EQ(views, 1);
  close_all(*s.state);
}

// The view loads the URL Standard's serialisation as it stands: WebKit neither re-encodes nor
// decodes any of it, and the request carries the path exactly.
TEST(SessionView, LoadsTheSerialisedAddressUnchanged) {
  SessionState s;
  const std::string typed = "/a|b^c`d{e}f[g]%2z;x=1?q=' x|^`{}%zz<>#f#g`h";
  // Worked from typed: in the path ^ becomes %5E, ` %60, { %7B and } %7D, while |, [, ], the bad
  // escape %2z and ;x=1 stay; in the query ' becomes %27, space %20, < and > %3C and %3E; in the
  // fragment only ` becomes %60.
  const std::string path = "/a|b%5Ec%60d%7Be%7Df[g]%2z;x=1";
  const std::string href = session_world().site.url(path + "?q=%27%20x|^`{}%zz%3C%3E#f#g%60h");
  ASSERT_TRUE(run_task(open_session(*s.state, account("href", session_world().site.url(typed)))));
  const auto view = view_of("href");
  EXPECT_TRUE(eventually(view, "document.readyState === 'complete' ? location.href : ''", "\"" + href + "\""))
      << eval(view, "location.href").value_or("no answer");
  // The fixture page's title echoes the path its request carried.
  EXPECT_EQ(eval(view, "document.title"), "\"" + path + "\"");
  close_all(*s.state);
}

TEST(SessionView, RefusalsLeaveTheDocumentedTraces) {
  SessionState s;
  struct Case {
    AccountConfig account;
    std::string error_prefix;
    bool folder_made;
  };
  // Proxy hosts refused: one with a space, one with the bad escape %zz, one whose %FF decodes to a
  // byte that is not UTF-8, and one of 5000 characters plus a space.
  AccountConfig bad_proxy = account("proxy-space", session_world().site.url("/"));
  bad_proxy.proxy = ProxyConfig{true, "http", "bad host", 3128, std::nullopt, std::nullopt};
  // Hosts with a "%" (which WebKit's network layer could not read, and would drop the proxy for) are
  // refused as the host field refuses every character a URL's host does.
  AccountConfig stray_percent = account("proxy-percent", session_world().site.url("/"));
  stray_percent.proxy = ProxyConfig{true, "socks5", "a%zz", 1080, std::nullopt, std::nullopt};
  AccountConfig not_utf8 = account("proxy-not-utf8", session_world().site.url("/"));
  not_utf8.proxy = ProxyConfig{true, "socks5", "a%FFb", 1080, std::nullopt, std::nullopt};
  AccountConfig long_proxy = account("proxy-long", session_world().site.url("/"));
  long_proxy.proxy = ProxyConfig{true, "socks5", std::string(5000, 'h') + " x", 1080, std::nullopt, std::nullopt};
  const Case cases[] = {
      {account("..", "https://example.invalid"), std::string(not_folder_safe_error), false},
      {account("", "https://example.invalid"), std::string(not_folder_safe_error), false},
      {account("bad-url", "no scheme here"), "URL 无效: relative URL without a base", true},
      {account("file-url", "file:///etc/passwd"), "URL 无效: ", true},
      {account("js-url", "javascript:alert(1)"), "URL 无效: ", true},
      {bad_proxy, "Webview 代理无效: " + std::string(bad_proxy_host_error), true},
      {long_proxy, "Webview 代理无效: ", true},
      {stray_percent, "Webview 代理无效: " + std::string(bad_proxy_host_error), true},
      {not_utf8, "Webview 代理无效: " + std::string(bad_proxy_host_error), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.id);
    auto r = run_task(open_session(*s.state, c.account));
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix; a prefix ending in ": " checks only the category
    // of the error.
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    EXPECT_TRUE(s.state->open_sessions.empty());
    EXPECT_FALSE(platform::find_view(session_label(c.account.id)));
    // These two ids are skipped since joining them would name the sessions folder or its parent.
    if (!c.account.id.empty() && c.account.id != "..") {
      EXPECT_EQ(fs_exists(s.root / "data" / "sessions" / c.account.id), c.folder_made);
    }
  }
  EXPECT_TRUE(s.state->relays.empty());

  // A profile folder path that is a file fails the folder step.
  std::ofstream(s.root / "data" / "sessions" / "is-a-file") << "x";
  auto r = run_task(open_session(*s.state, account("is-a-file", session_world().site.url("/"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("创建会话目录失败: ", 0), 0u) << r.error();
}

TEST(SessionView, LayoutPlacesTheActiveViewAndParksTheOthers) {
  SessionState s;
  ASSERT_TRUE(run_task(open_session(*s.state, account("lay-a", session_world().site.url("/a")))));
  ASSERT_TRUE(run_task(open_session(*s.state, account("lay-b", session_world().site.url("/b")))));
  const auto a = view_of("lay-a"), b = view_of("lay-b");
  auto size = platform::window_inner_size(session_world().main);
  ASSERT_TRUE(size);
  // The expected rect at scale 1.0 for the window's inner size with the drawer closed.
  const auto want = compute_session_rect(1.0, size->first, size->second, false);

  // With no active account, both views are parked off-screen at -40000,-40000 with size 1x1.
  apply_session_visibility(*s.state);  // none active: both parked
  EXPECT_EQ(platform::session_view_bounds(a), (platform::PhysicalRect{-40000, -40000, 1, 1}));
  EXPECT_EQ(platform::session_view_bounds(b), (platform::PhysicalRect{-40000, -40000, 1, 1}));
  EXPECT_FALSE(platform::session_view_visible(a));

  s.state->active_account = "lay-a";
  // The active view is positioned and shown before the layout pass reports it visible.
  ASSERT_TRUE(position_session(*s.state, a));
  ASSERT_TRUE(platform::show_view(a));
  apply_session_visibility(*s.state);
  EXPECT_EQ(platform::session_view_bounds(a), (platform::PhysicalRect{want.x, want.y, want.w, want.h}));
  EXPECT_TRUE(platform::session_view_visible(a));
  EXPECT_EQ(platform::session_view_bounds(b), (platform::PhysicalRect{-40000, -40000, 1, 1}));
  EXPECT_FALSE(platform::session_view_visible(b));

  // Opening the drawer takes 182 px from the view's height; closing gives them back.
  ASSERT_TRUE(set_drawer_open(*s.state, true));
  EXPECT_EQ(platform::session_view_bounds(a)->h, want.h - 182);
  ASSERT_TRUE(set_drawer_open(*s.state, false));
  EXPECT_EQ(platform::session_view_bounds(a)->h, want.h);

  // The cover keeps the shown view hidden through every layout pass and gives it back after.
  platform::set_sessions_covered(true);
  apply_session_visibility(*s.state);
  EXPECT_FALSE(platform::session_view_visible(a));
  platform::set_sessions_covered(false);
  EXPECT_TRUE(platform::session_view_visible(a));

  // The active id without an entry: everything is parked.
  s.state->active_account = "not-open";
  apply_session_visibility(*s.state);
  EXPECT_FALSE(platform::session_view_visible(a));
  EXPECT_EQ(platform::session_view_bounds(a), (platform::PhysicalRect{-40000, -40000, 1, 1}));
  close_all(*s.state);
}

}  // namespace
}  // namespace talv::accounts
