/*
 * Tests the account rules: which texts count as an account address, how a new account id is made
 * from a millisecond count, and how a scraped profile record is read and merged into an account.
 * It also pins the exact texts of the page snippets. Each table pairs an input with the result
 * expected, and every case is checked in turn with its input shown on failure.
 */
#include "commands/accounts/account_rules.hpp"

#include <gtest/gtest.h>

#include "commands/accounts/profile_merge.hpp"
#include "commands/accounts/quick_reply.hpp"

namespace talv::accounts {
namespace {

TEST(AccountRules, AddressMustParseAndBeginWithTheWebScheme) {
  struct Case {
    std::string url;
    bool ok;
  };
  // Surrounding spaces and letter case are accepted, but the scheme must be http or https followed
  // by "//", with a host and a valid port. ftp, file, about and javascript texts are refused, as
  // is a leading ideographic space.
  const Case cases[] = {
      {"https://web.whatsapp.com", true},
      {"HTTPS://Web.Telegram.org/a/", true},
      {"  http://example.com  ", true},
      {"http://127.0.0.2:8443/chat", true},
      {"web.whatsapp.com", false},
      {"localhost", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"http:example.com", false},     // parses, but the text lacks "//"
      {"https:\\\\host", false},       // same
      {"http://", false},
      {"http://exa mple.com", false},
      {"http://host:70000", false},
      {"", false},
      {"\u3000https://example.com", false},  // the URL Standard trims only C0 controls and spaces
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_address(c.url), c.ok) << c.url;
}

TEST(AccountRules, NewIdsAreHexMillisecondsAndNeverTaken) {
  EXPECT_EQ(new_account_id(0x18c7a9f2b3e, {}), "18c7a9f2b3e");
  EXPECT_EQ(new_account_id(0x18c7a9f2b3e, {}).size(), 11u);
  AccountConfig a, b;
  a.id = "18c7a9f2b3e";
  b.id = "18c7a9f2b3f";
  // Both the id from the clock and the one after it are taken, so the count goes on to the first
  // free value, ending in b40.
  EXPECT_EQ(new_account_id(0x18c7a9f2b3e, {a, b}), "18c7a9f2b40");
  // The hex is not padded: 15 gives the single digit f.
  EXPECT_EQ(new_account_id(15, {}), "f");
}

TEST(ProfileMerge, ReadsTheRecordInItsThreeForms) {
  struct Case {
    std::string text;
    std::optional<std::string> nickname;
    bool readable;
  };
  const Case cases[] = {
      {R"({"nickname":"Ann","username":null,"source":"x","updatedAt":5})", "Ann", true},
      {R"("{\"nickname\":\"Ann\"}")", "Ann", true},
      {R"({"nickname":"A","nickname":"B"})", "B", true},  // repeated key: the last counts
      {R"({})", std::nullopt, true},
      {"null", std::nullopt, false},
      {R"({"nickname":5})", std::nullopt, false},
      {R"([1,2])", std::nullopt, false},
      {"not json", std::nullopt, false},
      {R"("just text")", std::nullopt, false},
  };
  // The read-back lets no more than its cap cross; a text longer than read_back_cap is not read.
  const std::string padded = R"({"nickname":")" + std::string(read_back_cap - 15, 'N') + R"("})";
  // The text around the N's is 15 characters, so this one is exactly read_back_cap long and is
  // read. One more N puts it over, and it is refused.
  ASSERT_EQ(padded.size(), read_back_cap);
  EXPECT_TRUE(read_scraped_profile(padded));
  EXPECT_FALSE(read_scraped_profile(R"({"nickname":")" + std::string(read_back_cap - 14, 'N') + R"("})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = read_scraped_profile(c.text);
    ASSERT_EQ(p.has_value(), c.readable);
    if (p) {
      EXPECT_EQ(p->nickname, c.nickname);
    }
  }
}

TEST(ProfileMerge, NicknameFollowsThePageUserNameOnlyFillsAGap) {
  struct Case {
    const char* what;
    std::optional<std::string> stored_nick, stored_user, page_nick, page_user;
    std::optional<std::string> want_nick, want_user;
    bool changed;
  };
  // A page nickname, trimmed, replaces the stored one unless it is equal or blank. A page user
  // name only fills a stored one that is absent or empty, and one of spaces counts as present.
  // merge_profile reports whether it changed anything.
  const Case cases[] = {
      {"trimmed nickname replaces", "old", std::nullopt, "  New  ", std::nullopt, "New", std::nullopt, true},
      {"same nickname, no change", "New", std::nullopt, " New ", std::nullopt, "New", std::nullopt, false},
      {"stored with spaces differs", " New", std::nullopt, "New", std::nullopt, "New", std::nullopt, true},
      {"blank page nickname ignored", "old", std::nullopt, "   ", std::nullopt, "old", std::nullopt, false},
      {"user name fills absent", std::nullopt, std::nullopt, std::nullopt, " bob ", std::nullopt, "bob", true},
      {"user name fills empty", std::nullopt, "", std::nullopt, "bob", std::nullopt, "bob", true},
      {"stored user name kept", std::nullopt, "alice", std::nullopt, "bob", std::nullopt, "alice", false},
      {"user name of spaces kept", std::nullopt, "  ", std::nullopt, "bob", std::nullopt, "  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccountConfig a;
    a.nickname = c.stored_nick;
    a.username = c.stored_user;
    ScrapedProfile p{c.page_nick, c.page_user, std::nullopt};
    EXPECT_EQ(merge_profile(a, p), c.changed);
    EXPECT_EQ(a.nickname, c.want_nick);
    EXPECT_EQ(a.username, c.want_user);
  }
}

TEST(PageSnippets, FixedTextsHaveTheirExactSizes) {
  EXPECT_EQ(profile_tick_script, "try{window.__TALV_PROFILE_TICK__&&window.__TALV_PROFILE_TICK__()}catch(e){}");
  EXPECT_EQ(profile_tick_script.size(), 75u);
  EXPECT_EQ(quick_reply_snippet.size(), 491u);
  EXPECT_EQ(quick_reply_snippet.substr(0, 17), "(function(text) {");
  EXPECT_TRUE(quick_reply_snippet.ends_with("})("));
  // The text is appended as a quoted literal with quote, backslash and newline escaped. </script>
  // and U+2028 pass unchanged, and ");" closes the call.
  EXPECT_EQ(quick_reply_script("a\"b\\c\nd</script>\u2028"),
            std::string(quick_reply_snippet) + "\"a\\\"b\\\\c\\nd</script>\u2028\");");
}

}  // namespace
}  // namespace talv::accounts
