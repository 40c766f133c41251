/*
 * Tests reading and writing account and proxy records through JSON, in object and array form, with
 * exact error texts. Also covered are parsing the account list from text with error positions, its
 * pretty-printed form, folder-safe account ids, proxy host checks with their URL and connect
 * forms, the matching of waiting passwords across host spellings, and sealing passwords at rest.
 * The read_back helper lets most cases compare a single string, either the compact re-written
 * record or the error.
 */
#include "core/account_config.hpp"

#include <gtest/gtest.h>

#include "support/refused_proxy_hosts.hpp"

#include <filesystem>
#include <unistd.h>

#include "core/protect.hpp"
#include "core/url.hpp"

namespace json = talv::json;
using talv::AccountConfig;
using talv::ProxyConfig;

namespace {

// Reads an account (or, with `as_proxy`, a proxy) from a parsed value and gives it back written compact,
// or the error text.
std::string read_back(const std::string& text, bool as_proxy = false) {
  // Parse failures get a "parse: " prefix, so they cannot be mistaken for record errors in the
  // expected texts.
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error();
  if (as_proxy) {
    auto p = talv::proxy_config_from_value(*v);
    return p ? talv::write_proxy_config(*p) : p.error();
  }
  auto a = talv::account_config_from_value(*v);
  return a ? talv::write_account_config(*a) : a.error();
}

// Has no username or password, so the check on it looks only at the first 15 characters of the
// written form.
constexpr const char* kProxy = R"({"enabled":true,"serverType":"socks5","host":"h","port":1080})";

TEST(AccountRecords, ReadFromValues) {
  struct Case {
    std::string text;
    bool as_proxy;
    std::string expected;
  };
  const std::string proxy_prefix = R"({"name":"n","url":"u","proxy":)";
  // Absent optional fields read back as id "", platform "custom" and null, while unknown keys such
  // as "extra" are dropped and strings keep their spaces. Ports must be integers from 0 to 65535,
  // and a float or string form is refused even when its value is whole. Array forms need at least
  // the first three (account) or four (proxy) elements, and extra elements beyond 8 or 6 are
  // refused.
  const Case cases[] = {
      {R"({"name":"店铺A","url":"https://web.example"})", false,
       R"({"id":"","name":"店铺A","url":"https://web.example","platform":"custom","proxy":null,"userAgent":null,"username":null,"nickname":null})"},
      {R"({"url":"u","name":" padded ","id":"a1","platform":"anything","userAgent":"","extra":[1,{"x":2}]})", false,
       R"({"id":"a1","name":" padded ","url":"u","platform":"anything","proxy":null,"userAgent":"","username":null,"nickname":null})"},
      {proxy_prefix + "null}", false,
       R"({"id":"","name":"n","url":"u","platform":"custom","proxy":null,"userAgent":null,"username":null,"nickname":null})"},
      {proxy_prefix + "{}}", false, "missing field `enabled`"},
      {R"({"url":"u"})", false, "missing field `name`"},
      {R"({})", false, "missing field `name`"},
      {R"({"name":"n"})", false, "missing field `url`"},
      {R"({"id":null,"name":"n","url":"u"})", false, "invalid type: null, expected a string"},
      {R"({"name":null,"url":"u"})", false, "invalid type: null, expected a string"},
      // The wrong key met first wins, and over a missing one.
      {R"({"nickname":3,"name":true})", false, "invalid type: integer `3`, expected a string"},
      {R"({"proxy":5,"name":"n","url":"u"})", false, "invalid type: integer `5`, expected struct ProxyConfig"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":65535,"username":"u","password":"p"})", true,
       R"({"enabled":true,"serverType":"http","host":"h","port":65535,"username":"u","password":"p"})"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":65536})", true,
       "invalid value: integer `65536`, expected u16"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":-1})", true,
       "invalid value: integer `-1`, expected u16"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":8080.0})", true,
       "invalid type: floating point `8080.0`, expected u16"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":"8080"})", true,
       "invalid type: string \"8080\", expected u16"},
      {R"({"enabled":1,"serverType":"http","host":"h","port":1})", true,
       "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":"true","serverType":"http","host":"h","port":1})", true,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":true,"host":"h"})", true, "missing field `serverType`"},
      {R"({"serverType":"x","host":"h","port":1})", true, "missing field `enabled`"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":1,"username":[]})", true,
       "invalid type: sequence, expected a string"},
      {R"({"enabled":true,"serverType":"http","host":"h","port":1,"password":{}})", true,
       "invalid type: map, expected a string"},
      // Array forms.
      {R"(["i","n","u"])", false,
       R"({"id":"i","name":"n","url":"u","platform":"custom","proxy":null,"userAgent":null,"username":null,"nickname":null})"},
      {R"(["n","u"])", false, "invalid length 2, expected struct AccountConfig with 8 elements"},
      {R"([])", false, "invalid length 1, expected struct AccountConfig with 8 elements"},
      {R"(["i","n","u","p",[false,"http","h",8],"ua","@me","Me"])", false,
       R"({"id":"i","name":"n","url":"u","platform":"p","proxy":{"enabled":false,"serverType":"http","host":"h","port":8,"username":null,"password":null},"userAgent":"ua","username":"@me","nickname":"Me"})"},
      {R"(["i","n","u","p",null,null,null,null,null])", false, "invalid length 9, expected fewer elements in array"},
      {R"([true,"socks5","h",1080])", true,
       R"({"enabled":true,"serverType":"socks5","host":"h","port":1080,"username":null,"password":null})"},
      {R"([])", true, "invalid length 0, expected struct ProxyConfig with 6 elements"},
      {R"([true,"socks5","h"])", true, "invalid length 3, expected struct ProxyConfig with 6 elements"},
      {R"([true,"socks5","h",1,"u","p","x"])", true, "invalid length 7, expected fewer elements in array"},
      {R"("x")", true, "invalid type: string \"x\", expected struct ProxyConfig"},
      {R"(null)", true, "invalid type: null, expected struct ProxyConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.text, c.as_proxy), c.expected) << c.text;
  // Only the prefix is compared, since the full written form also lists the null username and
  // password.
  EXPECT_EQ(read_back(kProxy, true).substr(0, 15), R"({"enabled":true)");
}

TEST(AccountRecords, ListFromTextCarriesPositions) {
  // One list mixes an object record and an array record; the array's first element becomes the id.
  auto ok = talv::account_list_from_text("[\n  {\"name\": \"a\", \"url\": \"u\"},\n  [\"i\", \"b\", \"v\"]\n]");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id, "i");
  // Each error names the line and column where reading stopped; a wrong top-level type and empty
  // text both report column 0.
  const std::pair<std::string, std::string> bad[] = {
      {"[{\"name\":\"a\",\"url\":\"u\",\"name\":\"b\"}]", "duplicate field `name` at line 1 column 29"},
      {"[\n{\"name\":\"a\"}\n]", "missing field `url` at line 2 column 12"},
      {"[{\"name\":\"a\",\"url\":\"u\",\"proxy\":{\"enabled\":true,\"serverType\":\"s\",\"host\":\"h\",\"port\":70000}}]",
       "invalid value: integer `70000`, expected u16 at line 1 column 87"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, error] : bad) {
    auto r = talv::account_list_from_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(AccountRecords, PrettyFormOfTheList) {
  AccountConfig a;
  a.id = "x";
  a.name = "n";
  a.url = "u";
  a.proxy = ProxyConfig{true, "http", "h", 3128, "user", std::nullopt};
  // Pretty form: two-space indentation, every field written in a fixed order, and an unset
  // password shown as null.
  EXPECT_EQ(json::pretty(talv::account_list_to_value({a})),
            "[\n  {\n    \"id\": \"x\",\n    \"name\": \"n\",\n    \"url\": \"u\",\n    \"platform\": \"custom\",\n"
            "    \"proxy\": {\n      \"enabled\": true,\n      \"serverType\": \"http\",\n      \"host\": \"h\",\n"
            "      \"port\": 3128,\n      \"username\": \"user\",\n      \"password\": null\n    },\n"
            "    \"userAgent\": null,\n    \"username\": null,\n    \"nickname\": null\n  }\n]");
  // An empty list prints as "[]" on one line.
  EXPECT_EQ(json::pretty(talv::account_list_to_value({})), "[]");
}

TEST(AccountRecords, FolderSafeIds) {
  // Non-ASCII names and inner dots are accepted.
  for (const char* id : {"18c2f9a0b1d", "id-18c2f9a0b1d", "0f8fad5b-d9cb-469f-a165-70867728950e", "店铺账号", "a.b"})
    EXPECT_TRUE(talv::is_folder_safe(id)) << id;
  // Refused: an empty name, names made only of dots, a trailing dot or space, path separators, a
  // colon, and control characters including DEL.
  for (const char* id : {"", ".", "..", "...", " ", "abc.", "abc ", "a/b", "a\\b", "a:b", "a\tb", "a\x7f", "a\nb"})
    EXPECT_FALSE(talv::is_folder_safe(id)) << id;
  // A folder name holds 255 bytes, not characters: 85 three-byte characters fit, 86 do not.
  std::string wide;
  // 85 copies of a three-byte character make exactly 255 bytes.
  for (int i = 0; i < 85; ++i) wide += "店";
  for (const auto& [id, fits] : std::vector<std::pair<std::string, bool>>{
           {std::string(255, 'x'), true}, {std::string(256, 'x'), false}, {std::string(5000, 'x'), false},
           {wide, true}, {wide + "店", false}})
    EXPECT_EQ(talv::is_folder_safe(id), fits) << id.size() << " bytes";
}

// The host field takes a host only. What it takes keeps the port field's port inside the proxy URL on
// both schemes a session uses; what it refuses would have overridden it, moved the host into a user
// name, or been dropped on the way.
TEST(AccountRecords, AProxyHostIsAHostAndNothingElse) {
  // Accepted forms include bare and bracketed IPv6, IPv4-mapped IPv6, a hex IPv4 part, an
  // underscore and a non-ASCII name.
  const std::string taken[] = {"proxy.example", "127.0.0.1", "localhost", "h_1", "例子.测试", "::1", "2001:db8::1",
                               "[::1]", "[2001:db8::a:1]", "::ffff:127.0.0.1", "0x7f.1"};
  for (const auto& host : taken) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(talv::is_proxy_host(host));
    for (const char* scheme : {"http://", "socks5://"}) {
      // The URL form brackets a bare IPv6 address, so the ":1081" that follows is read as the port
      // and not as part of the address.
      auto parsed = talv::url::parse_absolute(scheme + talv::proxy_host_for_url(host) + ":1081");
      ASSERT_TRUE(parsed) << scheme << parsed.error();
      EXPECT_EQ(parsed->port, 1081) << scheme;
    }
  }
  // Refused: a port, path, query or fragment, user info, whitespace or control characters,
  // unbalanced or misused brackets, a zone id, and the empty string.
  const std::string refused[] = {"127.0.0.1:8080", "127.0.0.1:8080/", "h/", "h/x", "h\\", "h?", "h?x", "h#", "h#x",
                                 "u@h", "u:p@h", "h\t", "h\n", "\rh", "[::1]:80", "[::1", "::1]", "[h]", "[]",
                                 "[::1]x", "h:", ":80", ":::", "fe80::1%eth0", "", "h[1]"};
  for (const auto& host : refused) EXPECT_FALSE(talv::is_proxy_host(host)) << host;
  // The shared refused table from the support header is checked as well.
  for (const auto& host : talv::test::refused_proxy_hosts()) EXPECT_FALSE(talv::is_proxy_host(host)) << host;
  // Long names, and names that leave the character ranges refused above, stay hosts.
  for (const auto& host : {"upstream-proxy.office.lan", "proxy.lan.", "a-b_c.d~e", "x!$&'()*+,;=.lan"})
    EXPECT_TRUE(talv::is_proxy_host(host)) << host;

  // The URL form adds brackets only to bare IPv6 and leaves them on a bracketed address, while the
  // connect form removes them; plain names pass through unchanged.
  EXPECT_EQ(talv::proxy_host_for_url("::1"), "[::1]");
  EXPECT_EQ(talv::proxy_host_for_url("[::1]"), "[::1]");
  EXPECT_EQ(talv::proxy_host_for_url("h"), "h");
  EXPECT_EQ(talv::proxy_host_for_connect("[::1]"), "::1");
  EXPECT_EQ(talv::proxy_host_for_connect("::1"), "::1");
  EXPECT_EQ(talv::proxy_host_for_connect("h"), "h");
}

// Every route reads a host in one form, the URL Standard's serialisation: a name mapped by UTS #46,
// an address in its canonical form. What the mapping makes forbidden, or no address, is refused.
TEST(AccountRecords, AProxyHostHasOneForm) {
  // Each pair holds a typed host and its canonical form.
  for (const auto& [typed, form] : talv::test::proxy_host_forms()) {
    SCOPED_TRACE(typed);
    EXPECT_TRUE(talv::is_proxy_host(typed));
    EXPECT_EQ(talv::proxy_host_for_url(typed), form);
    EXPECT_EQ(talv::proxy_host_for_url(form), form);  // the form is its own form
    // The connect form is the URL form with any surrounding brackets removed.
    EXPECT_EQ(talv::proxy_host_for_connect(typed), form.front() == '[' ? form.substr(1, form.size() - 2) : form);
  }
  // The shared refused table is checked above; bytes that are no UTF-8 are refused too.
  EXPECT_FALSE(talv::is_proxy_host("bad\xFFutf8.lan"));
}

// A save while the key is unreadable writes the host in its form; a password stored for the host an
// older version wrote in another form still goes back to the same server, and to no other.
TEST(AccountRecords, AWaitingPasswordKnowsItsServerInAnyForm) {
  // A sealed password waiting for account "a1" on socks5, host "Proxy.LAN", port 1 and user "u".
  const talv::WaitingPasswords waiting{{"a1", talv::WaitingPassword{"sealed", "socks5", "Proxy.LAN", 1, "u"}}};
  // The soft hyphen (U+00AD) is mapped away by UTS #46, so it names the same server as
  // "Proxy.LAN". The trailing-dot name and the other host do not match.
  for (const auto& [host, kept] : std::vector<std::pair<std::string, bool>>{
           {"proxy.lan", true}, {"pro\u00ADxy.lan", true}, {"other.lan", false}, {"proxy.lan.", false}}) {
    AccountConfig a;
    a.id = "a1";
    a.proxy = ProxyConfig{true, "socks5", host, 1, "u", std::nullopt};
    std::vector<AccountConfig> list{a};
    ASSERT_TRUE(talv::protect_passwords(list, waiting));
    // A matching server gets the waiting sealed value; otherwise the password stays unset.
    EXPECT_EQ(list[0].proxy->password, kept ? std::optional<std::string>("sealed") : std::nullopt) << host;
  }
}

TEST(AccountRecords, PasswordsAtRest) {
  // A per-process key folder keeps concurrent test runs apart, and is removed first so that the
  // run starts with no key.
  const auto dir = std::filesystem::temp_directory_path() / ("talv-account-key-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  talv::protect::use_key_dir(dir);
  AccountConfig a;
  a.name = "n";
  a.proxy = ProxyConfig{true, "socks5", "h", 1, "u", "pässwörd"};
  // This copy keeps the plaintext password, standing for a file written without protection.
  AccountConfig plain_file = a;  // as written by a build without protection
  std::vector<AccountConfig> list{a, plain_file};
  // Seals each password in place, so the plaintext no longer appears in the written record.
  ASSERT_TRUE(talv::protect_passwords(list));
  EXPECT_TRUE(talv::protect::is_protected(*list[0].proxy->password));
  EXPECT_EQ(talv::write_account_config(list[0]).find("pässwörd"), std::string::npos);
  // Restores the plaintext in the second entry, so the re-read list mixes a sealed password and a
  // plain one.
  list[1] = plain_file;
  auto reread = talv::account_list_from_text(json::pretty(talv::account_list_to_value(list)));
  ASSERT_TRUE(reread) << reread.error();
  // After unsealing, both entries equal the original, so a plaintext password is read back
  // unchanged alongside the sealed one.
  talv::unprotect_passwords(*reread);
  EXPECT_EQ((*reread)[0], a);
  EXPECT_EQ((*reread)[1], a);
  // Removes the key folder so that no key remains for later runs.
  std::filesystem::remove_all(dir);
}

}  // namespace
