/*
 * Tests the service commands against one FakeService shared by the suite. Covered are sign-in,
 * registration, password change and reset, the sealed token in auth.json, auth checks,
 * translation, error texts, body charset decoding and the translation settings. The fake records
 * every request's path, headers and body and every mail it sends. Per-path overrides make it
 * answer with a chosen status, body, headers or delay. Each fixture test gets a fresh folder,
 * AppState and newly registered user, and its overrides are emptied first.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/service/auth_file.hpp"
#include "commands/service/reply_text.hpp"
#include "commands/service/service_exchange.hpp"
#include "commands/service/sign_in.hpp"
#include "commands/service/translation.hpp"
#include "core/files.hpp"
#include "core/protect.hpp"
#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/scoped_env.hpp"
#include "support/file_permissions.hpp"
#include "support/hostile_text.hpp"
#include "support/loopback_ports.hpp"
#include "support/temp_folder.hpp"

namespace talv::service {
namespace {

using namespace std::chrono_literals;
using fakes::run_awaitable;
namespace fs = std::filesystem;

// The quote and backslash check that the password is JSON-escaped in the login body.
const std::string kPassword = "pa\"ss\\word";

class Service : public ::testing::Test {
 protected:
  // The fake service and the key folder are created once for the suite and deleted in
  // TearDownTestSuite; static raw pointers hold them between tests.
  static void SetUpTestSuite() {
    service = new fakes::FakeService(fakes::start_fake_service());
    key_dir = new test::TempFolder();
    // Tokens the tests store are sealed with a key kept in this temporary folder.
    protect::use_key_dir(key_dir->path());
  }
  static void TearDownTestSuite() {
    delete service;
    delete key_dir;
  }
  void SetUp() override {
    // With proxy variables cleared, requests go straight to the fake, whose endpoints file
    // TALV_TEST_ENDPOINTS names.
    env.clear_proxy_variables();
    env.set("TALV_TEST_ENDPOINTS", service->endpoints_file);
    // Empty overrides keep one test's canned answers from reaching the next.
    service->set_overrides(nlohmann::json::object());
    folder = test::TempFolder();
    dir = folder.path();
    state = std::make_unique<AppState>(dir);
    // Each test signs in as a user of its own, registered through the service: a password one test
    // changes never reaches another, in whatever order they run.
    static int users = 0;
    email = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(++users) + "@example.test";
    // Registering in a scratch folder leaves the test's own folder without auth.json, so each test
    // starts signed out.
    test::TempFolder scratch;
    ASSERT_TRUE(run_awaitable(send_email_code(scratch.path(), email, "register")));
    auto registered = run_awaitable(register_account(scratch.path(), email, kPassword, last_code("register", email)));
    ASSERT_TRUE(registered) << registered.error();
  }
  void TearDown() override { folder = test::TempFolder(); }

  // Returns the recorded requests whose path matches, oldest first.
  std::vector<nlohmann::json> requests_to(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& r : service->requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }
  // Polls the fake's mails up to 50 times, 20 ms apart (about one second), newest first. It
  // returns the first code with the given scene and, when to is not empty, that recipient; it
  // returns "" if none arrives.
  std::string last_code(const std::string& scene, const std::string& to = "") {
    for (int i = 0; i < 50; ++i) {
      auto mails = service->mails();
      for (auto it = mails.rbegin(); it != mails.rend(); ++it)
        if ((*it)["scene"] == scene && (to.empty() || (*it)["email"] == to)) return (*it)["code"];
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }
  // Binary mode writes the text byte for byte, so byte-order marks and newlines stay as given.
  void write_auth(const std::string& text) { std::ofstream(dir / "auth.json", std::ios::binary) << text; }

  static fakes::FakeService* service;
  static test::TempFolder* key_dir;
  fakes::ScopedEnv env;
  test::TempFolder folder;
  fs::path dir;
  std::string email;
  std::unique_ptr<AppState> state;
};
// Definitions for the fixture's static members.
fakes::FakeService* Service::service = nullptr;
test::TempFolder* Service::key_dir = nullptr;

TEST_F(Service, SignInLifecycle) {
  service->clear_requests();
  // With no token stored, check_auth answers false without asking the service.
  EXPECT_EQ(run_awaitable(check_auth(dir)), false);  // no token: no request either
  EXPECT_TRUE(requests_to("/talv/verify").empty());

  // A failed login stores nothing.
  EXPECT_EQ(run_awaitable(login(dir, email, "wrong")).error(), "邮箱或密码错误");
  EXPECT_FALSE(fs::exists(dir / "auth.json"));

  auto answer = run_awaitable(login(dir, email, kPassword));
  ASSERT_TRUE(answer) << answer.error();
  auto reply = nlohmann::json::parse(*answer);
  const std::string token = reply["token"];
  // The answer is the reply re-serialized compact with its keys in byte order.
  EXPECT_EQ(*answer, R"({"email":")" + email + R"(","token":")" + token + R"("})");
  auto stored = files::read_file(dir / "auth.json").value();
  // The stored token is sealed with a "talv1:" prefix, so the plain token never appears in the
  // file.
  EXPECT_TRUE(stored.starts_with(R"({"email":")" + email + R"(","token":"talv1:)")) << stored;
  EXPECT_EQ(stored.find(token), std::string::npos);  // never in the clear
  // The file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(dir / "auth.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_token(dir), token);
  // The body is compact with sorted keys, and the password's quote and backslash are escaped.
  EXPECT_EQ(requests_to("/talv/login").back()["body"],
            R"({"email":")" + email + R"(","password":"pa\"ss\\word"})");
  // Login itself never carries an Authorization header.
  EXPECT_FALSE(requests_to("/talv/login").back()["headers"].contains("Authorization"));

  EXPECT_EQ(run_awaitable(check_auth(dir)), true);
  EXPECT_EQ(requests_to("/talv/verify").back()["headers"]["Authorization"], "Bearer " + token);

  // Password change: the code request carries the token; the new token replaces the old one.
  ASSERT_TRUE(run_awaitable(send_email_code(dir, email, "change_password")));
  EXPECT_EQ(requests_to("/talv/code/send").back()["headers"]["Authorization"], "Bearer " + token);
  // No old password is given, so oldPassword goes out as null.
  auto changed = run_awaitable(change_password(dir, last_code("change_password"), "n3w", std::nullopt));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(requests_to("/talv/password/change").back()["body"],
            R"({"code":")" + last_code("change_password") + R"(","newPassword":"n3w","oldPassword":null})");
  auto new_token = read_token(dir);
  ASSERT_TRUE(new_token);
  EXPECT_NE(*new_token, token);
  EXPECT_EQ(nlohmann::json::parse(*changed)["token"], *new_token);
  EXPECT_EQ(run_awaitable(check_auth(dir)), true);

  // logout removes auth.json; a second logout with no file still succeeds.
  ASSERT_TRUE(logout(dir));
  EXPECT_FALSE(fs::exists(dir / "auth.json"));
  EXPECT_EQ(run_awaitable(check_auth(dir)), false);
  EXPECT_TRUE(logout(dir));
  // Without a token, change_password fails before any request is made.
  EXPECT_EQ(run_awaitable(change_password(dir, "1", "x", "y")).error(), "未登录");

  // The new password works, the old one no more.
  EXPECT_TRUE(run_awaitable(login(dir, email, "n3w")));
  EXPECT_FALSE(run_awaitable(login(dir, email, kPassword)));
}

TEST_F(Service, RegistrationAndPasswordReset) {
  // A fresh address distinct from the fixture's user, so registration goes through the code and
  // register steps.
  const std::string email = "new" + std::to_string(::getpid()) + "@example.test";
  // A stale token is on disk; the register code request must still carry no Authorization.
  write_auth(R"({"email":null,"token":"stale"})");
  ASSERT_TRUE(run_awaitable(send_email_code(dir, email, "register")));
  EXPECT_FALSE(requests_to("/talv/code/send").back()["headers"].contains("Authorization"));
  EXPECT_EQ(requests_to("/talv/code/send").back()["body"], R"({"email":")" + email + R"(","scene":"register"})");

  // A wrong code fails with the service's own error text.
  EXPECT_EQ(run_awaitable(register_account(dir, email, "pw", "000000x")).error(), "验证码错误");
  auto code = last_code("register");
  auto registered = run_awaitable(register_account(dir, email, "pw", code));
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(requests_to("/talv/register").back()["body"],
            R"({"code":")" + code + R"(","email":")" + email + R"(","password":"pw"})");
  // A successful registration replaces the stale token with the one the service returned.
  EXPECT_NE(read_token(dir), "stale");

  ASSERT_TRUE(run_awaitable(send_email_code(dir, email, "forget")));
  // reset_password takes no folder, so it neither reads nor sends the stored token.
  auto reset = run_awaitable(reset_password(email, last_code("forget"), "pw2"));
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, R"({"ok":true})");
  EXPECT_TRUE(run_awaitable(login(dir, email, "pw2")));

  // The scene in other letter case never sends the token; without a token change_password's code still goes out.
  (void)run_awaitable(send_email_code(dir, email, "Change_Password"));
  EXPECT_FALSE(requests_to("/talv/code/send").back()["headers"].contains("Authorization"));
  ASSERT_TRUE(logout(dir));
  auto no_token = run_awaitable(send_email_code(dir, email, "change_password"));
  EXPECT_EQ(no_token.error(), "未登录");  // the fake refuses; the request went out without a token
  EXPECT_FALSE(requests_to("/talv/code/send").back()["headers"].contains("Authorization"));
}

// The login answer is the reply re-serialized with sorted keys, and auth.json's email is the
// reply's email member (null when absent). A non-string token, a missing token or a non-object
// reply fails, and non-JSON gives the parser's message. On error statuses a string error member is
// used as is, even when empty, then a string msg. Otherwise the status line and the body are
// shown, with the body decoded by its Content-Type charset.
TEST_F(Service, LoginReplyShapes) {
  struct Case {
    const char* name;
    nlohmann::json reply;
    std::optional<std::string> answer;
    std::optional<std::string> error;
    const char* stored_email;
  } cases[] = {
      {"token without email", {{"body", R"({"token":"t1","z":1,"a":{"y":2,"b":3}})"}},
       R"({"a":{"b":3,"y":2},"token":"t1","z":1})", std::nullopt, "null"},
      {"email not text", {{"body", R"({"token":"t2","email":5})"}}, R"({"email":5,"token":"t2"})", std::nullopt, "5"},
      {"empty token", {{"body", R"({"token":""})"}}, R"({"token":""})", std::nullopt, "null"},
      {"numeric token", {{"body", R"({"token":5})"}}, std::nullopt, "登录响应缺少 token", nullptr},
      {"no token", {{"body", R"({"ok":true})"}}, std::nullopt, "登录响应缺少 token", nullptr},
      {"array", {{"body", R"([1])"}}, std::nullopt, "登录响应缺少 token", nullptr},
      {"not JSON", {{"body", "<html>"}}, std::nullopt, "expected value at line 1 column 1", nullptr},
      {"error member", {{"status", 403}, {"body", R"({"error":"封禁","msg":"x"})"}}, std::nullopt, "封禁", nullptr},
      {"empty error member", {{"status", 403}, {"body", R"({"error":""})"}}, std::nullopt, "", nullptr},
      {"msg member", {{"status", 400}, {"body", R"({"error":7,"msg":"太快了"})"}}, std::nullopt, "太快了", nullptr},
      {"plain text", {{"status", 502}, {"body", "upstream down"}}, std::nullopt, "登录失败 502 Bad Gateway: upstream down", nullptr},
      {"empty body", {{"status", 500}, {"body", ""}}, std::nullopt, "登录失败 500 Internal Server Error: ", nullptr},
      {"GBK body", {{"status", 500}, {"body_hex", "d6d0cec4"}, {"headers", {{"Content-Type", "text/plain; charset=GBK"}}}},
       std::nullopt, "登录失败 500 Internal Server Error: 中文", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first lets each case show whether it stored a token or not.
    fs::remove(dir / "auth.json");
    service->set_overrides({{"/talv/login", c.reply}});
    auto r = run_awaitable(login(dir, email, kPassword));
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
      auto stored = nlohmann::json::parse(files::read_file(dir / "auth.json").value());
      // dump() yields the JSON text, so an absent email compares as "null" and a number as "5".
      EXPECT_EQ(stored["email"].dump(), c.stored_email);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_FALSE(fs::exists(dir / "auth.json"));
    }
  }
}

TEST_F(Service, RefusedAndBrokenTokens) {
  // The fake refuses this token, so check_auth answers false, and the file stays.
  write_auth(R"({"email":null,"token":"not-accepted"})");
  EXPECT_EQ(run_awaitable(check_auth(dir)), false);
  EXPECT_TRUE(fs::exists(dir / "auth.json"));

  fakes::ScopedEnv local;
  // A free loopback port has no listener, so each command fails to connect and reports with its
  // own prefix.
  local.set("TALV_TEST_ENDPOINTS",
            service->endpoints_with({{"service_base_url", "https://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/talv"}}));
  auto unreachable = run_awaitable(check_auth(dir));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("验证失败: connection failed: ")) << unreachable.error();
  EXPECT_TRUE(run_awaitable(login(dir, email, kPassword)).error().starts_with("登录请求失败: "));
  EXPECT_TRUE(run_awaitable(change_password(dir, "1", "2", std::nullopt)).error().starts_with("修改密码失败: "));

  // Offline: the name of the service is not found, and the error says so once.
  const std::string nowhere = std::string(64, 'a') + ".invalid";  // no query leaves the machine
  local.set("TALV_TEST_ENDPOINTS", service->endpoints_with({{"service_base_url", "https://" + nowhere + "/talv"}}));
  // An unresolvable host gives the prefix once, followed by the resolver's message naming the
  // host.
  EXPECT_EQ(run_awaitable(login(dir, email, kPassword)).error(), "登录请求失败: could not resolve host: " + nowhere);
}

TEST_F(Service, ReadTokenCases) {
  // Seals a token with the suite's key so the first case can read it back.
  auto sealed = protect::protect_text("sealed-token").value();
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> token;
  } cases[] = {
      {"protected", R"({"email":"a","token":")" + sealed + R"("})", "sealed-token"},
      {"plain text token", R"({"token":"plain"})", "plain"},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"bom\"} \n", "bom"},
      {"empty token", R"({"token":""})", ""},
      {"number", R"({"token":5})", std::nullopt},
      {"array", R"(["token"])", std::nullopt},
      {"empty file", "", std::nullopt},
      {"top-level number", "42", std::nullopt},
      {"duplicate key", R"({"token":"a","token":"b"})", std::nullopt},
      {"protected with another key", R"({"token":"talv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", std::nullopt},
      {"trailing text", R"({"token":"a"} x)", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_auth(c.content);
    EXPECT_EQ(read_token(dir), c.token);
  }
  fs::remove(dir / "auth.json");
  EXPECT_EQ(read_token(dir), std::nullopt);
  // When auth.json is a directory, reading gives no token and logout fails with the system error
  // text.
  fs::create_directory(dir / "auth.json");
  EXPECT_EQ(read_token(dir), std::nullopt);
  EXPECT_EQ(logout(dir).error(), "Is a directory (os error 21)");
}

// A key file that cannot be read is no sign-out: nothing answers "signed out", nothing replaces or
// removes the token, and the same token is there again once the key reads.
TEST_F(Service, AnUnreadableKeyKeepsTheToken) {
  // Signing in first leaves a sealed token on disk.
  ASSERT_TRUE(run_awaitable(login(dir, email, kPassword)));
  const std::string stored = *files::read_file(dir / "auth.json");
  const fs::path key = key_dir->path() / "secret.key";
  // The key is made unreadable, and the key folder is set again so it is loaded anew, as at start.
  ASSERT_EQ(::chmod(key.c_str(), 0), 0);
  protect::use_key_dir(key_dir->path());  // as a start that finds the key unreadable
  {
    test::FilePermissionsEnforced enforced;
    const auto asked = service->requests().size();
    auto checked = run_awaitable(check_auth(dir));
    ASSERT_FALSE(checked) << "answered " << *checked;
    // The error starts with the token-key prefix and names the key file.
    EXPECT_TRUE(checked.error().starts_with(token_key_error_prefix)) << checked.error();
    EXPECT_NE(checked.error().find("secret.key"), std::string::npos) << checked.error();
    // Without an unsealed token, check_auth sends nothing.
    EXPECT_EQ(service->requests().size(), asked) << "no request is made without the token";
    auto changed = run_awaitable(change_password(dir, "000000", "n3w", std::nullopt));
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().starts_with(token_key_error_prefix)) << changed.error();
    // A new token cannot be sealed, so login fails and auth.json keeps its earlier bytes.
    EXPECT_FALSE(run_awaitable(login(dir, email, kPassword))) << "a token that cannot be sealed is not stored";
    EXPECT_EQ(*files::read_file(dir / "auth.json"), stored);
  }
  // With read access back and the key reloaded, the token stored before verifies again.
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  protect::use_key_dir(key_dir->path());
  auto back = run_awaitable(check_auth(dir));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back);
}

TEST_F(Service, TokenStaysWithTheServiceOrigin) {
  write_auth(R"({"token":"secret"})");
  // A redirect from the verify path to a plain http address is refused.
  service->set_overrides({{"/talv/verify", {{"status", 302}, {"headers", {{"Location", service->plain_url("/talv/verify")}}}}}});
  EXPECT_EQ(run_awaitable(check_auth(dir)).error(), "验证失败: redirect to a non-https address refused");
  // A redirect to the fake's second address is followed, but the Authorization header is dropped
  // on the second request.
  service->set_overrides({{"/talv/verify", {{"status", 302}, {"headers", {{"Location", service->url2("/echo-headers")}}}}}});
  service->clear_requests();
  EXPECT_EQ(run_awaitable(check_auth(dir)), true);
  auto seen = service->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["headers"]["Authorization"], "Bearer secret");
  EXPECT_FALSE(seen[1]["headers"].contains("Authorization"));
}

TEST_F(Service, CheckAuthGivesUpAtItsLimit) {
  write_auth(R"({"token":"secret"})");
  // The fake delays its answer longer than check_auth's 10 s limit, so the call ends at the limit,
  // between 9 and 12 s.
  service->set_overrides({{"/talv/verify", {{"delay", 15}}}});
  auto start = std::chrono::steady_clock::now();
  auto r = run_awaitable(check_auth(dir));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error(), "验证失败: request timed out after 10000 ms");
  EXPECT_GT(took, 9s);
  EXPECT_LT(took, 12s);
}

// Only the status counts, so a body that trickles in (or never ends) does not hold the answer back.
TEST_F(Service, CheckAuthAnswersOnTheStatusAlone) {
  write_auth(R"({"token":"secret"})");
  for (int status : {200, 401}) {
    // The body arrives 8 s late, yet the answer comes within 5 s: 200 gives true, 401 gives false.
    service->set_overrides({{"/talv/verify", {{"status", status}, {"body", "{}"}, {"body_delay", 8}}}});
    auto start = std::chrono::steady_clock::now();
    auto r = run_awaitable(check_auth(dir));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << status;
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, status == 200);
  }
}

// A string error member wins, then a string msg member, even when empty. Otherwise the text is the
// prefix, the status with its reason phrase (or "<unknown status code>"), and the raw body; an
// array body is not read for members.
TEST(ServiceErrorText, Table) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {400, R"({"error":"e","msg":"m"})", "e"},
      {400, R"({"error":null,"msg":"m"})", "m"},
      {400, R"({"msg":""})", ""},
      {418, R"({"error":1})", R"(注册失败 418 I'm a teapot: {"error":1})"},
      {599, "x", "注册失败 599 <unknown status code>: x"},
      {500, R"(["error"])", R"(注册失败 500 Internal Server Error: ["error"])"},
  };
  for (auto& c : cases) EXPECT_EQ(service_error_text(c.status, c.body, "注册失败"), c.text) << c.body;
}

TEST(ReplyText, CharsetsByWhatwgLabels) {
  // The parameter name matches in any case, the quotes are dropped and the label is lowercased; no
  // charset parameter gives "".
  EXPECT_EQ(charset_of("text/plain; Charset=\"GB2312\""), "gb2312");
  EXPECT_EQ(charset_of("application/json"), "");
  EXPECT_EQ(decode_body("\xd6\xd0\xce\xc4", "x-gbk"), "中文");
  EXPECT_EQ(decode_body("\xe9", "latin1"), "é");
  EXPECT_EQ(decode_body("\x80", "iso-8859-1"), "€");  // windows-1252, as browsers read it
  // Invalid bytes become U+FFFD, and an unknown label falls back to UTF-8.
  EXPECT_EQ(decode_body("ok\xff", "utf-8"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(decode_body("ok\xff", "no-such-charset"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(decode_body("\x82\xa0", "shift_jis"), "あ");
}

// Only the standard's labels count: a name that ICU happens to know but the standard does not reads
// as UTF-8, and a byte-order mark wins over any label.
TEST(ReplyText, LabelsOutsideTheStandardAndByteOrderMarks) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"+AGEAYgBj-", "utf-7", "+AGEAYgBj-"},   // ICU would decode UTF-7 to "abc"
      {"\xc1\xc2", "ibm037", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an EBCDIC name is no label
      {"\x81", "cp437", "\xEF\xBF\xBD"},  // ICU reads 0x81 as ü
      {"\xEF\xBB\xBF{\"error\":\"x\"}", "", "{\"error\":\"x\"}"},
      {"\xEF\xBB\xBF\xe4\xb8\xad", "gbk", "中"},
      {"\xFF\xFEo\0k\0"s, "utf-8", "ok"},
      {"\xFE\xFF\0o\0k"s, "", "ok"},
      {"o\0k\0"s, "utf-16", "ok"},
      {"\0o\0k"s, "UTF-16BE", "ok"},
      {"\xd6\xd0", " GB_2312-80 ", "中"},
      {"\xa4\xa6", "iso-8859-16", "€Š"},
      {"a\x80\xff", "x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"any bytes", "iso-2022-kr", "\xEF\xBF\xBD"},
      {"", "hz-gb-2312", ""},
      {"\xe9", "windows-1252", "é"},
      {"\xe9", "ascii", "é"},
      {"\xb0\xa1", "euc-kr", "가"},
      {"\xa4\xa4", "big5", "中"},
  };
  // A byte-order mark chooses UTF-8, UTF-16LE or UTF-16BE and overrides the label. Labels are
  // trimmed and matched in any case, and a bare "utf-16" label reads little-endian. iso-2022-kr
  // gives one U+FFFD for non-empty input and "" for empty input.
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.label), c.text) << c.label;
}

TEST(SortedBodies, KeysInByteOrder) {
  // Keys are ordered by bytes, so the capital "Z" sorts first, and nested objects are sorted too.
  json::Value body = {{"oldPassword", nullptr}, {"newPassword", "n"}, {"code", "c"}, {"Z", {{"b", 1}, {"a", 2}}}};
  EXPECT_EQ(sorted_compact(body), R"({"Z":{"a":2,"b":1},"code":"c","newPassword":"n","oldPassword":null})");
}

// --- translation ----------------------------------------------------------------------------

TEST_F(Service, TranslationChecksComeInOrder) {
  service->clear_requests();
  state->translation_settings = {false, "auto", "zh-CN"};
  // The blank check comes first; it counts the ideographic and no-break spaces as white space.
  // Next comes the enabled setting, then the sign-in check, and none of them sends a request.
  EXPECT_EQ(run_awaitable(translate_text(*state, " \n\t\u3000\u00a0", {}, {})).error(), "empty text");
  EXPECT_EQ(run_awaitable(translate_text(*state, "hi", {}, {})).error(), "translation disabled");
  state->translation_settings.enabled = true;
  EXPECT_EQ(run_awaitable(translate_text(*state, "hi", {}, {})).error(), "请先登录");
  EXPECT_TRUE(requests_to("/talv/translate").empty());
}

TEST_F(Service, TranslationRequestsAndReplies) {
  ASSERT_TRUE(run_awaitable(login(dir, email, kPassword)));
  state->translation_settings = {true, "ja", "en"};
  // The text is trimmed before it is sent; the fake answers with the target language in brackets.
  auto ok = run_awaitable(translate_text(*state, "  hello \n", {}, {}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "[en] hello");
  auto sent = requests_to("/talv/translate").back();
  EXPECT_EQ(sent["body"], R"({"sourceLang":"ja","targetLang":"en","text":"hello"})");
  EXPECT_EQ(sent["headers"]["Content-Type"], "application/json");

  // An explicit source of "auto", or none, takes the settings' source, while "AUTO" goes out as
  // written. An empty target takes the settings' target "en", and an explicit "auto" or "fr" goes
  // out as given.
  struct Langs {
    std::optional<std::string> source, target;
    std::string settings_source;
    const char* body;
  } langs[] = {
      {"auto", std::nullopt, "ja", R"({"sourceLang":"ja","targetLang":"en","text":"x"})"},
      {std::nullopt, "", "auto", R"({"sourceLang":"auto","targetLang":"en","text":"x"})"},
      {"AUTO", "auto", "ja", R"({"sourceLang":"AUTO","targetLang":"auto","text":"x"})"},
      {"", "fr", "", R"({"sourceLang":"","targetLang":"fr","text":"x"})"},
  };
  for (auto& l : langs) {
    state->translation_settings.sourceLang = l.settings_source;
    ASSERT_TRUE(run_awaitable(translate_text(*state, "x", l.source, l.target)));
    EXPECT_EQ(requests_to("/talv/translate").back()["body"], l.body);
  }

  struct Reply {
    const char* name;
    nlohmann::json reply;
    std::optional<std::string> answer;
    std::string error;
  } replies[] = {
      {"surrounding white space", {{"body", R"({"translation":"\u3000 你好 \n"})"}}, "你好", ""},
      {"blank translation", {{"body", R"({"translation":"  "})"}}, std::nullopt, "翻译结果为空"},
      {"number", {{"body", R"({"translation":5})"}}, std::nullopt, "翻译接口响应格式异常"},
      {"missing", {{"body", R"({"error":"x"})"}}, std::nullopt, "翻译接口响应格式异常"},
      {"not an object", {{"body", R"("text")"}}, std::nullopt, "翻译接口响应格式异常"},
      {"not JSON", {{"body", "oops"}}, std::nullopt, "翻译响应解析失败: expected value at line 1 column 1"},
      {"refused, empty body", {{"status", 401}, {"body", ""}}, std::nullopt, "翻译接口返回 401 Unauthorized: "},
      {"refused with a message", {{"status", 429}, {"body", R"({"error":"slow down"})"}}, std::nullopt,
       R"(翻译接口返回 429 Too Many Requests: {"error":"slow down"})"},
      {"body over the cap", {{"body", std::string(1 << 20, ' ')}, {"repeat_body", 9}}, std::nullopt,
       "翻译响应解析失败: reply body larger than 8388608 bytes"},
  };
  for (auto& r : replies) {
    SCOPED_TRACE(r.name);
    service->set_overrides({{"/talv/translate", r.reply}});
    auto got = run_awaitable(translate_text(*state, "x", {}, {}));
    if (r.answer) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *r.answer);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), r.error);
    }
  }
  // A refused request does not remove the stored token.
  EXPECT_TRUE(read_token(dir));  // a refused token stays
}

// What the service sends reaches a toast, and for a translation the session page: its own words, the
// whole body when it has none, each escaped and cut.
TEST_F(Service, ThePeersTextIsQuotedInTheErrorEscapedAndCut) {
  const std::string hostile = test::hostile_text();
  // The hostile text travels in the error member, in msg beside a non-string error, and as the
  // whole body.
  const nlohmann::json replies[] = {
      {{"status", 403}, {"body", nlohmann::json{{"error", hostile}}.dump()}},
      {{"status", 400}, {"body", nlohmann::json{{"error", 7}, {"msg", hostile}}.dump()}},
      {{"status", 502}, {"body", hostile}},
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply["status"].dump());
    service->set_overrides({{"/talv/login", reply}});
    auto r = run_awaitable(login(dir, email, kPassword));
    ASSERT_FALSE(r);
    EXPECT_TRUE(test::quotes_hostile_text(r.error()));
    if (reply["status"] == 502) {
      EXPECT_TRUE(r.error().starts_with("登录失败 502 Bad Gateway: ")) << r.error().substr(0, 100);
    }
  }
  // Overrides are cleared so the next login succeeds and a token exists for the translation.
  service->set_overrides(nlohmann::json::object());
  ASSERT_TRUE(run_awaitable(login(dir, email, kPassword)));
  state->translation_settings = {true, "auto", "en"};
  service->set_overrides({{"/talv/translate", {{"status", 500}, {"body", hostile}}}});
  auto translated = run_awaitable(translate_text(*state, "x", {}, {}));
  ASSERT_FALSE(translated);
  EXPECT_TRUE(test::quotes_hostile_text(translated.error()));
  EXPECT_TRUE(translated.error().starts_with("翻译接口返回 500 Internal Server Error: "))
      << translated.error().substr(0, 100);
}

TEST_F(Service, LargeTextTravelsWhole) {
  ASSERT_TRUE(run_awaitable(login(dir, email, kPassword)));
  state->translation_settings = {true, "auto", "zh-CN"};
  // A 5 MiB text is sent whole; the fake answers a fixed translation.
  std::string big(5 << 20, 'a');
  service->set_overrides({{"/talv/translate", {{"body", R"({"translation":"ok"})"}}}});
  auto r = run_awaitable(translate_text(*state, big, {}, {}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ok");
}

// --- settings -------------------------------------------------------------------------------

TEST_F(Service, SettingsCommands) {
  std::vector<std::pair<std::string, std::string>> pushed;
  auto record = [&](const std::string& label, const std::string& script) { pushed.emplace_back(label, script); };
  // Two open sessions; a change made from "main" is pushed to each of them, so two scripts are
  // recorded.
  state->open_sessions = {{"a1", "session-a1"}, {"b2", "session-b2"}};

  // Any label but "main" is refused, and nothing is written.
  EXPECT_EQ(get_translation_settings(*state, "session-a1").error(), "unauthorized");
  EXPECT_EQ(translation_settings_to_json(get_runtime_config(*state)), R"({"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"})");
  EXPECT_EQ(set_translation_settings(*state, "session-a1", {true, "", "en"}, record).error(), "unauthorized");
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  ASSERT_TRUE(set_translation_settings(*state, "main", {true, "", "en"}, record));
  // The file is written pretty-printed with a two-space indent.
  EXPECT_EQ(files::read_file(dir / "settings.json").value(),
            "{\n  \"enabled\": true,\n  \"sourceLang\": \"\",\n  \"targetLang\": \"en\"\n}");
  ASSERT_EQ(pushed.size(), 2u);
  for (auto& [label, script] : pushed)
    EXPECT_EQ(script, R"(window.__TRANSLATE_CONFIG__ = {"enabled":true,"sourceLang":"","targetLang":"en"};)");
  EXPECT_EQ(get_translation_settings(*state, "main").value(), (TranslationSettings{true, "", "en"}));

  // A failed write touches neither the pages nor the state.
  pushed.clear();
  // The folder does not exist, so the write fails with error 2. No page gets a push, and the
  // settings keep their defaults.
  AppState broken(dir / "missing-folder");
  broken.open_sessions = {{"a1", "session-a1"}};
  auto failed = set_translation_settings(broken, "main", {true, "x", "y"}, record);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().ends_with("(os error 2)")) << failed.error();
  EXPECT_TRUE(pushed.empty());
  EXPECT_EQ(get_runtime_config(broken), TranslationSettings{});

  // Every field must be present; a missing targetLang fails with its name.
  EXPECT_EQ(translation_settings_from_value(json::Value{{"enabled", true}, {"sourceLang", "a"}}).error(),
            "missing field `targetLang`");
}

}  // namespace
}  // namespace talv::service
