#include "commands/accounts/session_identity.hpp"

#include <gtest/gtest.h>

namespace talv::accounts {
namespace {

TEST(SessionIdentity, KnownVectorsForUserAgentAndSeed) {
  struct Case {
    std::string id;
    std::uint32_t ua_hash;
    std::size_t entry;
    std::uint32_t seed;
  };
  const Case cases[] = {
      {"abc", 96354u, 4, 440920331u},
      {"", 0u, 0, 2166136261u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(user_agent_hash(c.id), c.ua_hash);
    EXPECT_EQ(pick_user_agent(c.id, std::nullopt), user_agent_table[c.entry]);
    EXPECT_EQ(fingerprint_seed(c.id), c.seed);
  }
  EXPECT_NE(user_agent_table[4].find("Firefox/125.0"), std::string_view::npos);
}

// Every entry is the platform's own text, byte for byte: a page that sniffs one character
// differently treats the session as another browser.
TEST(SessionIdentity, UserAgentEntriesAreExact) {
  const std::string_view want[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.51",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0",
  };
  ASSERT_EQ(user_agent_table.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(user_agent_table[i], want[i]) << "entry " << i;
}

TEST(SessionIdentity, HashesRunOverUnsignedUtf8Bytes) {
  const std::string id = "账号";  // two characters, six bytes, all above 0x7f
  ASSERT_EQ(id.size(), 6u);
  std::uint32_t h = 0, f = 2166136261u;
  for (unsigned char b : id) {
    h = h * 31u + b;
    f = (f ^ b) * 16777619u;
  }
  EXPECT_EQ(user_agent_hash(id), h);
  EXPECT_EQ(fingerprint_seed(id), f);
  EXPECT_EQ(pick_user_agent(id, std::nullopt), user_agent_table[h % 5]);
}

TEST(SessionIdentity, StoredUserAgentWinsUnlessBlank) {
  EXPECT_EQ(pick_user_agent("abc", std::string("   ")), user_agent_table[4]);
  EXPECT_EQ(pick_user_agent("abc", std::string("")), user_agent_table[4]);
  EXPECT_EQ(pick_user_agent("abc", std::string("\t\n")), user_agent_table[4]);
  EXPECT_EQ(pick_user_agent("abc", std::string(" X ")), " X ");
}

TEST(SessionIdentity, BrowserArgumentsAreExactAndGainProxySwitches) {
  EXPECT_EQ(fixed_browser_arguments,
            "--disable-features=WebRtcHideLocalIpsWithMdns,FIRST_PARTY_HTTPS_CACHE_PARTITIONING,msWebOOUI,msPdfOOUI,"
            "msSmartScreenProtection,DnsOverHttps,Quic,EncryptionAtRestEnabledForUrls "
            "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --enforce-webrtc-ip-permission-check "
            "--user-agent-level=2 --disable-quic --disable-backforward-cache --proxy-bypass-list=<-loopback>");
  EXPECT_EQ(fixed_browser_arguments.size(), 366u);
  EXPECT_EQ(session_browser_arguments(std::nullopt), fixed_browser_arguments);
  const std::string with = session_browser_arguments(std::string("http://127.0.0.1:4321"));
  EXPECT_EQ(with, std::string(fixed_browser_arguments) +
                      " --proxy-server=http://127.0.0.1:4321 --proxy-bypass-list=<-loopback>;127.0.0.1;localhost");
  // Two bypass switches, the fixed one first.
  const auto first = with.find("--proxy-bypass-list=");
  EXPECT_LT(first, with.rfind("--proxy-bypass-list="));
  EXPECT_LT(first, with.find("--proxy-server="));
}

TEST(SessionIdentity, LabelAndProfileFolderFollowTheId) {
  EXPECT_EQ(session_label("a b"), "session-a b");
  auto dir = session_profile_dir("/data", "acc1");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, std::filesystem::path("/data/sessions/acc1"));
  for (std::string bad : std::initializer_list<std::string>{"", ".", "..", "a.", "a ", "a/b", "a\\b", "c:", std::string("a\0b", 3), "a\x1f", "a\x7f"}) {
    SCOPED_TRACE(bad);
        EXPECT_FALSE(session_profile_dir("/data", bad));
  }
  for (std::string good : std::initializer_list<std::string>{"a", ".a", " a", "18c7a9f2b3e", "账号", "a.b"}) EXPECT_TRUE(session_profile_dir("/data", good)) << good;
}

}  // namespace
}  // namespace talv::accounts

#include "commands/accounts/hardening_preview.hpp"

namespace talv::accounts {
namespace {

TEST(HardeningPreview, AnswersUserAgentThenSeedCompact) {
  struct Case {
    std::string id;
    std::optional<std::string> ua;
    std::string json;
  };
  const Case cases[] = {
      {"abc", std::nullopt,
       R"({"userAgent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0","fingerprintSeed":440920331})"},
      {"abc", "   ",
       R"({"userAgent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0","fingerprintSeed":440920331})"},
      {"abc", " X ", R"({"userAgent":" X ","fingerprintSeed":440920331})"},
      {"../a/b", "UA", R"({"userAgent":"UA","fingerprintSeed":)" + std::to_string(fingerprint_seed("../a/b")) + "}"},
  };
  for (const auto& c : cases) {
    auto preview = preview_account_hardening(c.id, c.ua);
    ASSERT_TRUE(preview);
    EXPECT_EQ(json::compact(to_json(*preview)), c.json);
  }
  EXPECT_EQ(json::compact(to_json(*preview_account_hardening("", std::nullopt))),
            R"({"userAgent":")" + std::string(user_agent_table[0]) + R"(","fingerprintSeed":2166136261})");
}

}  // namespace
}  // namespace talv::accounts
