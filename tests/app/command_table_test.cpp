/*
 * Tests the command layer as pages reach it. route_call checks the caller against the permission
 * rules (admitted, glob_match) first, then checks that the arguments are a JSON object, then
 * decodes each key and runs the command's body on the UI thread or as a task. Tests compare the
 * exact error texts at each step. One test runs commands against a fake service with real settings
 * and accounts, and checks what each body sent or looked up.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "app/call_routing.hpp"
#include "app/permissions.hpp"
#include "commands/service/sign_in.hpp"
#include "core/protect.hpp"
#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/scoped_env.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace talv::app {
namespace {

using platform::Caller;
using platform::PageKind;

const Caller main_caller = caller_at("main", "talv://localhost/index.html", PageKind::local);
const Caller session_caller = caller_at("session-a1", "https://web.example.test/", PageKind::remote);

// Routes one call and waits for its answer (task answers come from a runtime thread).
Result<json::Value> call_with(AppState& state, const std::string& name, json::Value args,
                              const Caller& caller = main_caller) {
  // The answer can come from another thread, so a promise carries it back. The 10-second wait
  // turns a call that never answers into a failure instead of a hung test.
  std::promise<Result<json::Value>> promise;
  auto answered = promise.get_future();
  platform::Call c{name, std::move(args), caller,
                   [&promise](Result<json::Value> r) { promise.set_value(std::move(r)); }, {}};
  route_call(state, c);
  if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
  return answered.get();
}

// One AppState on a folder that does not exist serves every test using this helper. Its state
// lasts across calls, and its settings are the defaults.
Result<json::Value> call(const std::string& name, json::Value args, const Caller& caller = main_caller) {
  static AppState state{"/nonexistent-data-dir"};
  return call_with(state, name, std::move(args), caller);
}

// Thirteen commands run on the UI thread and the other eighteen run as tasks. The set of names
// must also have 31 entries, so no name appears twice.
TEST(CommandTable, HoldsThirtyOneCommandsSplitBetweenUiThreadAndTasks) {
  const std::set<std::string_view> ui_thread{
      "list_accounts",    "delete_account",           "reload_account",           "preview_account_hardening",
      "list_platforms",   "get_platform",             "set_drawer_open",          "send_quick_reply",
      "logout",           "get_translation_settings", "set_translation_settings", "get_runtime_config",
      "relaunch"};
  ASSERT_EQ(command_table().size(), 31u);
  std::set<std::string_view> names;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    EXPECT_EQ(c.runs == Runs::ui_thread, ui_thread.contains(c.name)) << c.name;
    // A UI-thread command has exactly one of ui or ui_later set, and a task command has neither.
    // The sum of the two null checks must be 1 or 0 to match.
    EXPECT_EQ((c.ui != nullptr) + (c.ui_later != nullptr), int(c.runs == Runs::ui_thread)) << c.name;
    EXPECT_EQ(c.task != nullptr, c.runs == Runs::task) << c.name;
    // Every table command is granted to the main window.
    EXPECT_TRUE(admitted(c.name, main_caller)) << c.name;
  }
  EXPECT_EQ(names.size(), 31u);
}

// Each text names the failing key and the command, then the decoder's reason: a missing key, or
// the wrong type with the value found.
TEST(CommandTable, ArgumentErrorsUseTheExactTexts) {
  struct Case {
    const char* name;
    json::Value args;
    const char* error;
  } cases[] = {
      {"delete_account", json::Value::object(),
       "invalid args `id` for command `delete_account`: command delete_account missing required key id"},
      {"delete_account", {{"id", 5}},
       "invalid args `id` for command `delete_account`: invalid type: integer `5`, expected a string"},
      {"set_drawer_open", {{"open", "yes"}},
       "invalid args `open` for command `set_drawer_open`: invalid type: string \"yes\", expected a boolean"},
      {"login", {{"email", "a@b.c"}},
       "invalid args `password` for command `login`: command login missing required key password"},
      {"translate_text", {{"text", "hi"}, {"sourceLang", 3}},
       "invalid args `sourceLang` for command `translate_text`: invalid type: integer `3`, expected a string"},
      {"save_account", {{"config", nullptr}},
       "invalid args `config` for command `save_account`: invalid type: null, expected struct AccountConfig"},
  };
  for (auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
}

// What each body received, seen where it shows: the request it sent the service, the account it
// looked up, the probe it ran.
TEST(CommandTable, OptionalNullAndExtraKeysReachTheBody) {
  // The fake service accepts this email and password. Proxy variables are cleared so requests go
  // to it directly, and TALV_TEST_ENDPOINTS points the program at its endpoints file.
  const std::string email = "table@example.test";
  auto service = fakes::start_fake_service({email + ":pw"});
  fakes::ScopedEnv env;
  env.clear_proxy_variables();
  env.set("TALV_TEST_ENDPOINTS", service.endpoints_file);
  test::TempFolder keys, data;
  protect::use_key_dir(keys.path());
  // Translation is enabled here, from "ja" to "en"; the expected request body for translate_text
  // depends on these values.
  AppState state{data.path(), TranslationSettings{true, "ja", "en"}};
  // Signs in first so that the later commands reach the service with a session in the data folder.
  ASSERT_TRUE(fakes::run_awaitable(service::login(data.path(), email, "pw")));
  // One account, "a1", exists on disk; the select_account cases below depend on it.
  test::write_text_file(data.path() / "accounts.json",
                        R"([{"id":"a1","name":"A","url":"https://a.example.test/","platform":"custom","proxy":null,)"
                        R"("userAgent":null,"username":null,"nickname":null}])");
  // Returns the body of the last request the service saw on that path, or a null JSON value when
  // there was none.
  auto last_body = [&](const std::string& path) -> nlohmann::json {
    nlohmann::json body;
    for (auto& r : service.requests())
      if (r["path"] == path) body = nlohmann::json::parse(r["body"].get<std::string>());
    return body;
  };

  // A null sourceLang reads as none: the settings' source language goes out, not "null" or "".
  auto translated = call_with(state, "translate_text", {{"text", "hi"}, {"sourceLang", nullptr}});
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(*translated, "[en] hi");
  EXPECT_EQ(last_body("/talv/translate"), (nlohmann::json{{"sourceLang", "ja"}, {"targetLang", "en"}, {"text", "hi"}}));

  // An unknown key is ignored and the id is the one given: "a1" is found (and then has no window to
  // open in), another id is not.
  EXPECT_EQ(call_with(state, "select_account", {{"id", "a1"}, {"unrelated", 1}}).error(), "主窗口未就绪");
  EXPECT_EQ(call_with(state, "select_account", {{"id", "a2"}, {"unrelated", 1}}).error(), "账号不存在");

  // An absent oldPassword travels as null.
  EXPECT_EQ(call_with(state, "change_password", {{"code", "1"}, {"newPassword", "x"}}).error(), "验证码错误");
  EXPECT_EQ(last_body("/talv/password/change"),
            (nlohmann::json{{"code", "1"}, {"newPassword", "x"}, {"oldPassword", nullptr}}));

  // No proxy given: the probe goes out directly and reaches the exit-IP echo.
  service.clear_requests();
  auto probe = call_with(state, "check_proxy_connectivity", json::Value::object());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ((*probe)["success"], true) << probe->dump();
  EXPECT_EQ((*probe)["ip"], "127.0.0.1") << probe->dump();
  bool echoed = false;
  for (auto& r : service.requests()) echoed = echoed || r["path"] == "/echo";
  EXPECT_TRUE(echoed);
}

// Near misses by case, trailing space or a missing letter, the empty name and a plugin name all
// get the same refusal as unknown names.
TEST(CommandTable, NamesMatchExactlyOrAreRefusedByThePermissionCheck) {
  for (const char* name : {"List_accounts", "list_accounts ", "list_account", "", "plugin:fs|read_file"}) {
    auto r = call(name, json::Value::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not allowed by ACL");
  }
  // A page's name reaches the refusal escaped, cut short when it is long.
  struct Case {
    std::string name, shown;
  } odd[] = {
      {"list_accounts\n\x1b[2J\x7f", "list_accounts\\n\\u001b[2J\\u007f"},
      {std::string(100000, 'x'), std::string(200, 'x') + "…"},
  };
  for (const auto& c : odd) {
    auto r = call(c.name, json::Value::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Command " + c.shown + " not allowed by ACL");
  }
}

// Session labels are admitted only for translate_text and get_runtime_config, and only from http,
// https or local pages. about:blank and ftp pages are refused. A main label loaded from a remote
// page is refused. Labels match exactly and case-sensitively: "mainx" and "Session-a1" get
// nothing.
TEST(Permissions, SessionViewsMayCallOnlyTranslationCommands) {
  struct Case {
    Caller caller;
    const char* command;
    bool admitted;
  } cases[] = {
      {session_caller, "translate_text", true},
      {session_caller, "get_runtime_config", true},
      {session_caller, "list_accounts", false},
      {session_caller, "plugin:dialog|message", false},
      {session_caller, "plugin:opener|open_url", false},
      {session_caller, "plugin:window|set_sessions_covered", false},
      {caller_at("main", "talv://localhost/index.html", PageKind::local), "plugin:window|set_sessions_covered", true},
      {caller_at("session-a1", "http://plain.example.test/x?q#f", PageKind::remote), "translate_text", true},
      {caller_at("session-a1", "talv://localhost/", PageKind::local), "get_runtime_config", true},
      {caller_at("session-a1", "about:blank", PageKind::other), "translate_text", false},
      {caller_at("session-a1", "ftp://x/y", PageKind::remote), "translate_text", false},
      {caller_at("main", "https://evil.example.test/", PageKind::remote), "list_accounts", false},
      {caller_at("main", "talv://localhost/index.html", PageKind::local), "plugin:process|exit", true},
      {caller_at("mainx", "talv://localhost/index.html", PageKind::local), "list_accounts", false},
      {caller_at("Session-a1", "https://x/", PageKind::remote), "translate_text", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admitted(c.command, c.caller), c.admitted) << c.caller.label << " " << c.command;
}

TEST(Permissions, GlobMatchesRunsOfCharacters) {
  EXPECT_TRUE(glob_match("session-*", "session-"));
  EXPECT_TRUE(glob_match("https://*/*", "https://a.b/"));
  EXPECT_FALSE(glob_match("https://*/*", "https://a.b"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYbc"));
  EXPECT_FALSE(glob_match("main", "main "));
  EXPECT_TRUE(glob_match("http://*/*", "http://h/" + std::string(100000, 'a')));
}

// An unknown name or a refused caller gets the ACL text even when the arguments are not an object.
// Only an admitted command has its arguments checked for being an object.
TEST(CommandTable, PermissionCheckComesBeforeTheArgumentsObject) {
  struct Case {
    const char* name;
    json::Value args;
    Caller caller;
    const char* error;
  } cases[] = {
      {"list_accounts", json::Value::array({1, 2}), session_caller, "Command list_accounts not allowed by ACL"},
      {"no_such_command", json::Value(5), main_caller, "Command no_such_command not allowed by ACL"},
      {"translate_text", json::Value("x"), session_caller,
       "invalid args for command `translate_text`: expected a JSON object"},
      {"delete_account", json::Value::array({1, 2}), main_caller,
       "invalid args for command `delete_account`: expected a JSON object"},
      {"plugin:event|listen", json::Value(nullptr), main_caller,
       "invalid args for command `plugin:event|listen`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args, c.caller);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(CommandTable, SessionCallerRefusedForListAccountsButAdmittedForTranslate) {
  auto refused = call("list_accounts", json::Value::object(), session_caller);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command list_accounts not allowed by ACL");
  auto admitted_call = call("get_runtime_config", json::Value::object(), session_caller);
  ASSERT_TRUE(admitted_call.has_value()) << admitted_call.error();
  // The shared state's folder does not exist, so the runtime config shows the default settings.
  EXPECT_EQ(json::compact(*admitted_call), R"({"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"})");
}

// Result<void> becomes JSON null, other values become their JSON form, and an error passes through
// unchanged.
TEST(CommandAnswer, TurnsTypedResultsIntoJson) {
  EXPECT_EQ(answer(Result<void>()).value(), json::Value(nullptr));
  EXPECT_EQ(answer(Result<std::string>("x")).value(), json::Value("x"));
  EXPECT_EQ(answer(Result<bool>(true)).value(), json::Value(true));
  EXPECT_EQ(answer(Result<int>(fail("boom"))).error(), "boom");
}

}  // namespace
}  // namespace talv::app

#include "app/shell_handlers.hpp"

namespace talv::app {
namespace {

// true means the exit is refused. A request without a code is refused only while quitting is
// false; a request with a code is never refused.
TEST(ExitRules, RequestWithoutCodeIsRefusedUntilQuitIsChosen) {
  ASSERT_FALSE(quitting.load());
  EXPECT_TRUE(on_run_event_exit_requested(std::nullopt));  // refused (and the main window hidden)
  EXPECT_FALSE(on_run_event_exit_requested(0));            // a code always goes through
  EXPECT_FALSE(on_run_event_exit_requested(3));
  quitting.store(true);
  EXPECT_FALSE(on_run_event_exit_requested(std::nullopt));
  quitting.store(false);  // the flag is process-wide; leave it as found for later tests
}

}  // namespace
}  // namespace talv::app
