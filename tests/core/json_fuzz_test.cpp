// Randomized bad input for the JSON reader and the record readers: mutated seed texts for a bounded time
// (TALV_FUZZ_SECONDS, default 20; TALV_FUZZ_SEED to replay). Sanitizers catch memory faults; the checks
// below catch readers that disagree with each other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/account_config.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"

namespace json = talv::json;

namespace {

// The seeds cover the object form of an account list, the positional array form, escapes with a
// surrogate pair, a lone proxy object, and integer and float extremes. Each input is a mutation of
// one seed.
const std::vector<std::string> kSeeds = {
    R"([{"id":"a1","name":"店铺A","url":"https://web.example/","platform":"custom","proxy":{"enabled":true,"serverType":"socks5","host":"127.0.0.1","port":1080,"username":"u","password":"talv1:AAAA"},"userAgent":null,"username":"@me","nickname":"Me"}])",
    R"([["i","n","u","p",[true,"http","h",8080,null,null],"ua",null,null]])",
    "[\n  {\n    \"name\": \"x\\u00e9\\ud83d\\ude00\\n\",\n    \"url\": \"u\",\n    \"extra\": [1, -0, 1e5, 2.5E-3, {\"a\": [true, false, null]}]\n  }\n]",
    R"({"enabled":false,"serverType":"http","host":"","port":65535})",
    R"([18446744073709551615, -9223372036854775808, 1.7976931348623157e308, 5e-324, "\"\\\/\b\f\n\r\t"])",
};

// mutate inserts these tokens to reach parser edges: escapes, lone surrogate escapes, raw bytes
// above ASCII, out-of-range numbers, deep brackets, and keys that the record readers know.
const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "\\udc00", "null", "true",
                               "1e999", "-0", "0.", "\"name\"", "\"port\"", "\"proxy\"", "\xff", "\xed\xa0\x80",
                               "\xc3", " ", "\n", "65536", "-1", "8080.0", "[[[[[[[[", "\"id\":null"};

// Applies 1 to 4 random edits. Each edit overwrites a byte, inserts a token, erases up to 7 bytes,
// copies a slice of up to 23 bytes, truncates, or flips one bit. pick(0) returns 0, so an empty
// string never causes a modulo by zero.
std::string mutate(std::string s, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    // The insertion point ranges over 0..size inclusive, so an insert can also append at the end.
    const std::size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
      case 2:
        s.erase(at, pick(8));
        break;
      case 3: {
        const std::size_t from = pick(s.size() + 1);
        // from may equal size; substr then yields an empty slice, and it clamps counts that run
        // past the end.
        s.insert(at, s.substr(from, pick(24)));
        break;
      }
      case 4:
        // The new length is 0..size, so the input may become empty.
        s.resize(pick(s.size() + 1));
        break;
      default:
        // When at == size there is no byte to flip, so this round does nothing.
        if (at < s.size()) s[at] = static_cast<char>(s[at] ^ (1 << pick(8)));
        break;
    }
  }
  return s;
}

// The message without " at line L column C".
std::string strip_position(const std::string& e) {
  // rfind finds the last occurrence, so a quoted key that happens to contain " at line " earlier
  // in the message is not cut.
  const auto p = e.rfind(" at line ");
  return p == std::string::npos ? e : e.substr(0, p);
}

TEST(JsonFuzz, MutatedInputsNeverCrashAndReadersAgree) {
  const char* secs = std::getenv("TALV_FUZZ_SECONDS");
  const char* seed_env = std::getenv("TALV_FUZZ_SEED");
  const auto budget = std::chrono::seconds(secs ? std::atoi(secs) : 20);
  const auto seed = seed_env ? std::strtoull(seed_env, nullptr, 10)
                             : static_cast<unsigned long long>(std::random_device{}());
  // Every failure message carries the seed, so a failing run can be replayed by setting
  // TALV_FUZZ_SEED.
  SCOPED_TRACE("TALV_FUZZ_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // The pattern is anchored at the end. Lines start at 1 while columns may be 0, as some errors
  // elsewhere report "column 0".
  const std::regex position(R"( at line [1-9][0-9]* column [0-9]+$)");
  const auto start = std::chrono::steady_clock::now();
  long iterations = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    const std::string input = mutate(kSeeds[rng() % kSeeds.size()], rng);
    ++iterations;
    auto parsed = json::parse(input);
    auto list = talv::account_list_from_text(input);
    // When the generic parser fails, the account reader must fail as well, and both must give a
    // position.
    if (!parsed) {
      ASSERT_TRUE(std::regex_search(parsed.error(), position)) << parsed.error();
      ASSERT_FALSE(list) << input;
      ASSERT_TRUE(std::regex_search(list.error(), position)) << list.error();
      continue;
    }
    // Both writers give text that reads back as the same value.
    auto again = json::parse(json::compact(*parsed));
    ASSERT_TRUE(again) << input;
    ASSERT_EQ(*again, *parsed) << input;
    auto pretty_again = json::parse(json::pretty(*parsed));
    ASSERT_TRUE(pretty_again) << input;
    ASSERT_EQ(*pretty_again, *parsed) << input;
    // Reading the parsed value gives the same answer as reading the text, less the position.
    auto from_value = json::from_value(*parsed, json::array_of(talv::read_account_config));
    ASSERT_EQ(bool(list), bool(from_value)) << input;
    if (list) {
      ASSERT_EQ(*list, *from_value) << input;
      for (const auto& a : *list) {
        // Each account that was read is written back to a value and read again; the result must be
        // equal.
        auto back = talv::account_config_from_value(talv::account_config_to_value(a));
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, a);
      }
    } else if (!list.error().starts_with("trailing characters")) {
      ASSERT_TRUE(std::regex_search(list.error(), position)) << list.error();
      // Every other text error must equal the value error once " at line L column C" is stripped.
      ASSERT_EQ(strip_position(list.error()), from_value.error()) << input;
    }
    (void)talv::proxy_config_from_value(*parsed);
  }
  // More than 100 inputs shows that the budget actually exercised the readers.
  EXPECT_GT(iterations, 100);
  std::printf("%ld inputs\n", iterations);
}

TEST(JsonBadInput, DeepNestingInsideRecordsEndsInErrors) {
  // 10000 brackets is far beyond the nesting limit of 128.
  const std::string deep(10000, '[');
  auto in_name = talv::account_list_from_text("[{\"name\":" + deep);
  ASSERT_FALSE(in_name);
  // The string reader refuses the array as soon as it starts, so the nesting is never descended.
  EXPECT_EQ(in_name.error(), "invalid type: sequence, expected a string at line 1 column 9");
  auto in_extra = talv::account_list_from_text("[{\"extra\":" + deep);
  ASSERT_FALSE(in_extra);
  // extra is an unknown key and is skipped as any value, so nesting goes deeper. The prefix is 10
  // characters and column 136 is 126 brackets further on; with the outer [ and {, that is a depth
  // of 128.
  EXPECT_EQ(in_extra.error(), "recursion limit exceeded at line 1 column 136");
  auto closed = talv::account_list_from_text(std::string(5000, '[') + std::string(5000, ']'));
  ASSERT_FALSE(closed);
  // The first account's id is met (as an array) before the nesting limit, as a streaming reader would.
  EXPECT_EQ(closed.error(), "invalid type: sequence, expected a string at line 1 column 2");
}

TEST(JsonBadInput, OddNumbersAndSurrogatesInRecords) {
  // Each record text must fail with exactly this message and position.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"name":"n","url":"u","proxy":{"enabled":true,"serverType":"s","host":"h","port":1e999}}])",
       "number out of range at line 1 column 87"},
      {R"([{"name":"n","url":"u","proxy":{"enabled":true,"serverType":"s","host":"h","port":-0}}])",
       "invalid type: floating point `-0.0`, expected u16 at line 1 column 84"},
      {R"([{"name":"\ud800","url":"u"}])", "unexpected end of hex escape at line 1 column 17"},
      {R"([{"name":"\udfff","url":"u"}])", "lone leading surrogate in hex escape at line 1 column 16"},
      {"[{\"name\":\"\xc3\x28\",\"url\":\"u\"}]", "invalid unicode code point at line 1 column 13"},
  };
  for (const auto& [text, error] : cases) {
    auto r = talv::account_list_from_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

}  // namespace
