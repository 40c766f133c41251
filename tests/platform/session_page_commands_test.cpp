// Commands that reach into open session pages: reload, quick reply and the translation settings push,
// checked from inside real WebKit pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/quick_reply.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_open.hpp"
#include "commands/service/translation.hpp"
#include "session_test_support.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

platform::ViewId view_of(const std::string& id) {
  auto v = platform::find_view(session_label(id));
  if (!v) throw std::runtime_error("no view for " + id);
  return v->view;
}

// The JSON text of the settings global where the translation script reads it, in the program's
// world: the value handed back may list an object's keys in another order.
constexpr const char* config_text = "JSON.stringify(window.__TRANSLATE_CONFIG__)";
std::string page_config(platform::ViewId view) {
  auto text = eval_ours(view, config_text);
  return text ? nlohmann::json::parse(*text).get<std::string>() : "(no value)";
}

struct PageCommands : ::testing::Test {
  SessionState s;
  AppState& state() { return *s.state; }
  // Opens the sessions side by side, as overlapping selections may leave them.
  void open(const std::vector<AccountConfig>& accounts) {
    ASSERT_TRUE(save_accounts(state(), accounts));
    for (const auto& a : accounts) {
      auto opened = run_task(open_session(state(), a));
      ASSERT_TRUE(opened) << opened.error();
    }
  }
  void TearDown() override {
    for (const auto& label : platform::view_labels()) {
      if (label.rfind("session-", 0) != 0) continue;
      if (auto v = platform::find_view(label)) (void)platform::close_view(v->view);
    }
  }
};

TEST_F(PageCommands, ReloadReallyReloadsTheOpenPageOnly) {
  open({fixture_account("rl", "/reloads")});
  const auto v = view_of("rl");
  ASSERT_TRUE(eventually(v, "document.title", "\"loads 1\"", 60s));
  ASSERT_TRUE(eval(v, "window.marker = 7"));

  ASSERT_TRUE(reload_account(state(), "rl"));
  EXPECT_TRUE(eventually(v, "document.title", "\"loads 2\""));
  EXPECT_EQ(eval(v, "typeof window.marker"), "\"undefined\"") << "the document was not replaced";

  // Not open, or recorded while its view is gone: null and no page touched.
  state().open_sessions.emplace("ghost", session_label("ghost"));
  for (const char* id : {"never-opened", "ghost", ""}) EXPECT_TRUE(reload_account(state(), id)) << id;
  // Had any of those reached the page, the next reload would count more than one.
  ASSERT_TRUE(reload_account(state(), "rl"));
  EXPECT_TRUE(eventually(v, "document.title", "\"loads 3\""));
  pump_for(300ms);
  EXPECT_EQ(eval(v, "document.title"), "\"loads 3\"");
}

TEST_F(PageCommands, QuickReplyPhraseArrivesByteForByte) {
  open({fixture_account("qr-hard", "/chat-textarea")});
  const auto v = view_of("qr-hard");
  ASSERT_TRUE(eventually(v, "typeof window.inputs", "\"number\"", 60s));

  const std::string tricky =
      "\"q\" 'a' \\ \\\\ \\n \\u2028 \n\r\n\r\t </script><script>x()</script> \u2028\u2029 </SCRIPT "
      "${x} `t` \x01\x1f \u00e9\u4e2d\u6587 \U0001F600 ";
  std::string big;
  while (big.size() < (1u << 20)) big += tricky;
  for (const std::string& phrase : {tricky, big}) {
    ASSERT_TRUE(send_quick_reply(state(), "qr-hard", phrase));
    auto value = eval(v, "document.getElementById('box').value", 60s);
    ASSERT_TRUE(value);
    // Read back through the page's own JSON, so the check does not share the sender's escaping. A
    // textarea reports every CR LF and lone CR as LF.
    std::string want;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      if (phrase[i] != '\r') want += phrase[i];
      else if (i + 1 == phrase.size() || phrase[i + 1] != '\n') want += '\n';
    }
    EXPECT_EQ(nlohmann::json::parse(*value).get<std::string>(), want) << "phrase of " << phrase.size() << " bytes";
  }
  EXPECT_EQ(eval(v, "window.inputs"), "2");
  EXPECT_EQ(eval(v, "typeof window.x"), "\"undefined\"") << "markup in the phrase ran as script";
}

TEST_F(PageCommands, TranslationSettingsReachEveryOpenPage) {
  open({fixture_account("tr-a", "/a"), fixture_account("tr-b", "/b")});
  const auto a = view_of("tr-a"), b = view_of("tr-b");
  const std::string before = R"({"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"})";
  ASSERT_TRUE(eventually(a, config_text, nlohmann::json(before).dump(), 60s, World::program));
  ASSERT_TRUE(eventually(b, config_text, nlohmann::json(before).dump(), 60s, World::program));

  const TranslationSettings wanted{true, "ja", "en\"</script>"};
  ASSERT_TRUE(service::set_translation_settings(state(), "main", wanted));
  const std::string after = R"({"enabled":true,"sourceLang":"ja","targetLang":"en\"</script>"})";
  EXPECT_EQ(page_config(a), after);
  EXPECT_EQ(page_config(b), after);
  EXPECT_EQ(service::get_runtime_config(state()), wanted);

  // A settings file that cannot be replaced: the command fails and neither the pages nor AppState move.
  // Evaluations run in order, so a push would already show in the read-back below.
  fs::remove(s.root / "data" / "settings.json");
  fs::create_directories(s.root / "data" / "settings.json" / "in-the-way");
  auto failed = service::set_translation_settings(state(), "main", {false, "de", "fr"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  EXPECT_EQ(page_config(a), after);
  EXPECT_EQ(page_config(b), after);
  EXPECT_EQ(service::get_runtime_config(state()), wanted);

  // Another caller is refused before anything is written or pushed.
  fs::remove_all(s.root / "data" / "settings.json");
  EXPECT_EQ(service::set_translation_settings(state(), session_label("tr-a"), {false, "de", "fr"}).error(),
            "unauthorized");
  EXPECT_FALSE(fs::exists(s.root / "data" / "settings.json"));
  EXPECT_EQ(page_config(a), after);
}

using Millis = std::chrono::duration<double, std::milli>;

// The most the UI thread itself ran between two ticks of a 5 ms timer, from `act` until `settled`
// holds.
Millis longest_hold(const std::function<void()>& act, const std::function<bool()>& settled) {
  test::UiGapMeter meter;
  act();
  EXPECT_TRUE(pump_until(settled, 30s));
  return meter.stop().longest_on_cpu;
}

// What a page's own world does to the program's evaluations (a settings setter, a replaced focus,
// each throwing 50 M characters) never reaches them: the evaluation still does its work, and the UI
// thread is held no longer than on a page that does nothing of the kind.
TEST_F(PageCommands, WhatAPageThrowsAtOurEvaluationsNeverCrosses) {
  open({fixture_account("ev", "/chat-textarea")});
  const auto v = view_of("ev");
  ASSERT_TRUE(eventually(v, "typeof window.inputs", "\"number\"", 60s));
  int run = 0;
  struct Case {
    const char* what;
    std::string hostile;
    std::function<void(int)> act;
    std::function<bool(int)> settled;
  } cases[] = {
      {"a settings setter that throws",
       "Object.defineProperty(window, '__TRANSLATE_CONFIG__', {configurable: true, get() { return {}; },"
       " set() { throw new Error('x'.repeat(5e7)); }}); true",
       [&](int i) { ASSERT_TRUE(service::set_translation_settings(state(), "main", {true, "auto", "t" + std::to_string(i)})); },
       [&](int i) { return page_config(v).find("\"t" + std::to_string(i) + "\"") != std::string::npos; }},
      {"a focus that throws",
       "HTMLElement.prototype.focus = function () { throw 'x'.repeat(5e7); }; true",
       [&](int i) { ASSERT_TRUE(send_quick_reply(state(), "ev", "phrase " + std::to_string(i))); },
       [&](int i) { return eval(v, "document.getElementById('box').value") == "\"phrase " + std::to_string(i) + "\""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto least = [&] {
      Millis best = Millis::max();
      for (int i = 0; i < 3; ++i) {
        const int n = ++run;
        best = std::min(best, longest_hold([&] { c.act(n); }, [&] { return c.settled(n); }));
      }
      return best;
    };
    const Millis quiet = least();
    ASSERT_EQ(eval(v, c.hostile), "true");
    const Millis hostile = least();
    EXPECT_LT(hostile, std::max(3 * quiet, Millis(60))) << "before: " << quiet.count() << " ms";
  }
}

}  // namespace
}  // namespace talv::accounts
