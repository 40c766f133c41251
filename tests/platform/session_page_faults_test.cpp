// Pages and proxies that misbehave: the session ignores what it must not follow and the program,
// its other sessions included, goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands/accounts/session_open.hpp"
#include "session_test_support.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;

AccountConfig account(std::string id, const std::string& path) {
  AccountConfig a;
  a.id = std::move(id);
  a.name = a.id;
  a.url = session_world().site.url(path);
  return a;
}

platform::ViewId open_view(SessionState& s, const AccountConfig& a) {
  auto opened = run_task(open_session(*s.state, a));
  if (!opened) throw std::runtime_error(a.id + ": " + opened.error());
  return platform::find_view(session_label(a.id))->view;
}

std::size_t view_count() { return platform::view_labels().size(); }

TEST(SessionPageFaults, ClosingPopupsAndLocalFilesAreIgnoredByTheSession) {
  SessionState s;
  const auto view = open_view(s, account("stay", "/stay"));
  ASSERT_TRUE(eventually(view, "document.title", "\"/stay\""));
  const auto views_before = view_count();
  struct Case {
    const char* what;
    const char* script;  // its value, when it has one, must be what the page gets
    const char* value;
  };
  const Case cases[] = {
      {"window.close()", "window.close(), 'asked'", "\"asked\""},
      {"popup by script", "String(window.open('/popped'))", "\"null\""},
      {"popup of a local file", "String(window.open('file:///etc/hostname'))", "\"null\""},
      {"link to a new window",
       "(function(){var a=document.createElement('a');a.href='/popped';a.target='_blank';"
       "document.body.appendChild(a);a.click();return 'clicked'})()",
       "\"clicked\""},
      {"navigation to a local file", "location.href = 'file:///etc/hostname', 'sent'", "\"sent\""},
      {"form posted to a local file",
       "(function(){var f=document.createElement('form');f.action='file:///etc/hostname';"
       "document.body.appendChild(f);f.submit();return 'sent'})()",
       "\"sent\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eval(view, c.script), c.value);
    pump_for(300ms);  // long enough for a navigation or a new view to have begun
    EXPECT_EQ(view_count(), views_before);
    EXPECT_EQ(eval(view, "location.href"), "\"" + session_world().site.url("/stay") + "\"");
    EXPECT_TRUE(platform::find_view(session_label("stay")));
  }
  // The view still follows the page's own web navigation.
  ASSERT_TRUE(platform::evaluate_script(view, "location.href = '/after'"));
  EXPECT_TRUE(eventually(view, "document.title", "\"/after\""));
  close_all_sessions(*s.state);
}

TEST(SessionPageFaults, PagesThatNeverLoadLeaveTheOtherSessionsWorking) {
  SessionState s;
  // A page that never finishes, a direct proxy on port 0 and a relay whose upstream is port 0 each
  // open a session whose page stays unloaded.
  AccountConfig direct_zero = account("port-zero", "/port-zero");
  direct_zero.proxy = ProxyConfig{true, "http", "127.0.0.1", 0, std::nullopt, std::nullopt};
  AccountConfig relay_zero = account("relay-zero", "/relay-zero");
  relay_zero.proxy = ProxyConfig{true, "socks5", "127.0.0.1", 0, "user", "pass"};
  const auto slow = open_view(s, account("slow", "/slow"));
  const auto zero = open_view(s, direct_zero);
  const auto relayed = open_view(s, relay_zero);
  EXPECT_EQ(s.state->relays.count("relay-zero"), 1u);

  const auto fine = open_view(s, account("fine", "/fine"));
  EXPECT_TRUE(eventually(fine, "document.title", "\"/fine\""));
  pump_for(500ms);
  // The same site answered the last session at once; the others never got their pages.
  for (const auto& [v, path] : {std::pair{slow, "/slow"}, std::pair{zero, "/port-zero"}, std::pair{relayed, "/relay-zero"}}) {
    SCOPED_TRACE(path);
    EXPECT_NE(eval(v, "location.pathname + ' ' + document.readyState"), std::string("\"") + path + " complete\"");
    EXPECT_NE(eval(v, "document.title"), std::string("\"") + path + "\"");
  }
  EXPECT_EQ(s.state->open_sessions.size(), 4u);

  // Closing a view in the middle of its load is fine, and the others stay usable.
  ASSERT_TRUE(platform::close_view(slow));
  ASSERT_TRUE(platform::evaluate_script(fine, "location.href = '/fine-again'"));
  EXPECT_TRUE(eventually(fine, "document.title", "\"/fine-again\""));
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
