/*
 * Tests how the updater turns an update server's reply into an offer, each case feeding literal
 * input and comparing the result or the exact error text. The tests cover how publication dates
 * are displayed, how versions are compared by semver, whether the top-level or platform entry is
 * used, and which missing fields stop a check. They also check that server text is escaped and cut
 * in errors, that endpoint placeholders are filled, the shape of the JSON answer, and that the
 * built-in public key parses.
 */
#include "commands/updater/update_offer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands/updater/update_commands.hpp"

using namespace talv::updater;
using J = nlohmann::ordered_json;

TEST(UpdateOffer, PubDateKeepsTheOffsetAndDropsTrailingZeros) {
  // The cases show the expected display: the hour has no leading zero and the offset gains a
  // seconds part, while a zero fraction shows as ".0" and a fraction keeps at most nine digits
  // (".123456789123" becomes ".123456789"). A lower-case "t" or "z" is accepted, and "-00:00"
  // shows as "+00:00:00".
  struct Case { const char* in; const char* out; } cases[] = {
      {"2025-06-01T08:30:00Z", "2025-06-01 8:30:00.0 +00:00:00"},
      {"2025-06-01T08:30:05.250+08:00", "2025-06-01 8:30:05.25 +08:00:00"},
      {"2025-12-31T23:59:59.123456789123-05:30", "2025-12-31 23:59:59.123456789 -05:30:00"},
      {"2024-02-29t00:00:00.000z", "2024-02-29 0:00:00.0 +00:00:00"},
      {"2025-06-01T08:30:00-00:00", "2025-06-01 8:30:00.0 +00:00:00"},
  };
  for (auto& c : cases) {
    auto got = display_pub_date(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Refused: a date with no time, 29 February in the non-leap year 2025, hour 24, no offset, a dot
  // with no digits, and an offset written without a colon.
  for (const char* bad : {"", "2025-06-01", "2025-02-29T00:00:00Z", "2025-06-01T24:00:00Z", "2025-06-01T08:30:00",
                          "2025-06-01T08:30:00.Z", "2025-06-01T08:30:00+0800"})
    EXPECT_FALSE(display_pub_date(bad)) << bad;
}

TEST(UpdateOffer, VersionsCompareBySemverRules) {
  // Numeric parts compare as numbers (2 < 10), and a leading "v" is accepted. A prerelease ranks
  // below its release, and a shorter identifier list ranks below a longer one. An alphanumeric
  // identifier ranks above a numeric one ("beta" > "2"), and build metadata is ignored.
  struct Case { const char* a; const char* b; int sign; } cases[] = {
      {"0.1.1", "0.1.0", 1}, {"0.1.0", "0.1.0", 0}, {"0.2.0", "0.10.0", -1}, {"v1.0.0", "0.9.9", 1},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-beta", "1.0.0-2", 1}, {"1.0.0+build.7", "1.0.0", 0},
  };
  for (auto& c : cases) {
    auto got = compare_versions(c.a, c.b);
    ASSERT_TRUE(got) << c.a;
    // Only the sign of the comparison is checked, so it is reduced to -1, 0 or 1 before being
    // compared.
    EXPECT_EQ((*got > 0) - (*got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Refused: fewer or more than three numeric parts, a leading zero, an empty prerelease and
  // non-numeric parts.
  for (const char* bad : {"", "1", "1.0", "01.0.0", "1.0.0-", "1.0.0.0", "one.two.three"})
    EXPECT_FALSE(compare_versions(bad, "0.1.0")) << bad;
}

TEST(UpdateOffer, ReadsTopLevelOrPlatformEntries) {
  auto top = read_update_reply(J{{"version", "0.2.0"}, {"notes", "修复"}, {"pub_date", "2025-06-01T08:30:00Z"},
                                 {"url", "https://u/p"}, {"signature", "sig"}},
                               "0.1.0");
  ASSERT_TRUE(top && *top);
  EXPECT_EQ((*top)->url, "https://u/p");
  EXPECT_EQ((*top)->notes, "修复");
  EXPECT_EQ((*top)->pub_date, "2025-06-01 8:30:00.0 +00:00:00");

  // With no top-level url, the entry under "linux-x86_64" supplies url and signature; notes and
  // pub_date stay empty because only the top level carries them here.
  auto nested = read_update_reply(
      J{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://u/l"}, {"signature", "s"}}}}}}, "0.1.0");
  ASSERT_TRUE(nested && *nested);
  EXPECT_EQ((*nested)->url, "https://u/l");
  EXPECT_FALSE((*nested)->notes);
  EXPECT_FALSE((*nested)->pub_date);

  // An equal version is a success holding no offer, not an error.
  auto same = read_update_reply(J{{"version", "0.1.0"}, {"url", "https://u"}, {"signature", "s"}}, "0.1.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST(UpdateOffer, MissingFieldsFailTheCheck) {
  // The signature is reported before the url, and a reply whose platform map lacks this platform's
  // key fails on the signature as well.
  struct Case { J reply; const char* error; } cases[] = {
      {J{{"version", "0.2.0"}}, "the `signature` field was not set on the updater response"},
      {J{{"version", "0.2.0"}, {"url", "https://u"}}, "the `signature` field was not set on the updater response"},
      {J{{"version", "0.2.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
      {J{{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}},
       "the `signature` field was not set on the updater response"},
  };
  for (auto& c : cases) {
    auto got = read_update_reply(c.reply, "0.1.0");
    ASSERT_FALSE(got) << c.reply.dump();
    EXPECT_EQ(got.error(), c.error);
  }
}

// What the update server or a package's signature puts in a value reaches the error text escaped
// and cut, never as raw control characters.
TEST(UpdateOffer, ServerValuesInErrorsCarryNoControlCharacters) {
  // Returns the error text, or a fixed marker when the reply was accepted, so each case compares
  // one string.
  auto offer = [](const std::string& version, const char* pub_date = nullptr) {
    J reply{{"version", version}, {"url", "https://u"}, {"signature", "s"}};
    if (pub_date) reply["pub_date"] = pub_date;
    auto got = read_update_reply(reply, "0.1.0");
    return got ? std::string("an offer") : got.error();
  };
  auto signed_as = [](const std::string& trusted_comment) {
    auto got = check_signed_version(trusted_comment, "0.2.0", "0.1.0", std::nullopt);
    return got ? std::string("accepted") : got.error();
  };
  // The long case keeps 200 bytes of the version ("1.0.0-" plus 194 "x"), adds an ellipsis, and so
  // also drops the trailing newline.
  struct Case { std::string error, expected; } cases[] = {
      {offer("0.2.0\n\x1b[31mcritical"), "invalid version `0.2.0\\n\\u001b[31mcritical`"},
      {offer("0.2.0", "2025-06-01\r\xc2\x9b" "2J"),
       "invalid `pub_date` `2025-06-01\\r\\u009b2J`: not an RFC 3339 date and time"},
      {offer("1.0.0-" + std::string(300, 'x') + "\n"), "invalid version `1.0.0-" + std::string(194, 'x') + "…`"},
      {signed_as("talvenor 0.2.0\x1b]0;owned\x07"),
       "the package's signature names no version (invalid version `0.2.0\\u001b]0;owned\\u0007`)"},
      {signed_as("other\r\x1b[2J"), "the package's signature names no version (trusted comment \"other\\r\\u001b[2J\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error, c.expected);
    EXPECT_TRUE(std::ranges::none_of(c.error, [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
        << c.error;
  }
}

TEST(UpdateOffer, EndpointPlaceholdersAndAnswerShape) {
  // Each double-brace placeholder is replaced: target and arch by the running platform, and
  // current_version by the given version.
  EXPECT_EQ(update_url("https://up/{{target}}/{{arch}}/{{current_version}}", "0.1.0"), "https://up/linux/x86_64/0.1.0");
  // Empty optionals are written as JSON null, and the keys appear in camelCase in the fixed order
  // shown.
  UpdateInfo none{false, std::nullopt, "0.1.0", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(none).dump(),
            R"({"available":false,"version":null,"currentVersion":"0.1.0","releaseNotes":null,"pubDate":null})");
}

#include "build_settings.hpp"
#include "commands/updater/minisign.hpp"

TEST(UpdateOffer, BuiltInPublicKeyIsAMinisignKey) {
  // The embedded key text is expected to be exactly 152 characters and to parse as a minisign
  // public key.
  EXPECT_EQ(std::string_view(talv::build::update_pubkey).size(), 152u);
  EXPECT_TRUE(talv::minisign::read_public_key(talv::build::update_pubkey));
}
