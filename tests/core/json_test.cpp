/*
 * Tests the JSON parser and writers in talv::json. It pins each syntax error's exact wording and
 * position, the escaping of keys quoted in duplicate-field errors, the nesting limit of 128, and
 * numbers that keep their unsigned, signed or float kind. It also covers float round trips, key
 * order preserved as written, and the compact and pretty output forms. Errors come from
 * json::parse, and values are read back through the value type's get<> and is_number_* members.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = talv::json;

namespace {

// One text to parse and the exact error it must produce.
struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(JsonParse, SyntaxErrorsUseTheReaderWordingAndPosition) {
  // Columns count bytes on the current line and restart at 0 after a newline. A leading byte-order
  // mark is refused like any other stray character.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\n\"a\": 1\n ", "EOF while parsing an object at line 3 column 1"},
      {"{\n\"a\": 1,\n", "EOF while parsing a value at line 3 column 0"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"{\"k\":{\"b\":[],\"b\" :1}}", "duplicate field `b` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Flags C0 controls and DEL. It also flags two-byte UTF-8 sequences with lead byte 0xC2 and second
// byte up to 0x9F, which encode the C1 controls U+0080–U+009F.
bool has_raw_control(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// A repeated key from a peer's reply or a stored file is quoted in the error as JSON would write it: no
// line break, terminal escape or other control character reaches a toast or a terminal.
TEST(JsonParse, ErrorsQuoteKeysWithTheirControlCharactersEscaped) {
  // The key is 199 'k', then é (2 bytes), then 100000 'k'. A 200-byte cut would split é, so only
  // the 199 'k' are kept before the ellipsis.
  const std::string long_key = std::string(199, 'k') + "\u00e9" + std::string(100000, 'k');
  const ErrorCase cases[] = {
      {R"({"a\nb":1,"a\nb":2})", "duplicate field `a\\nb` at line 1 column 16"},
      {R"({"\u001b[2J\u001b]0;t\u0007":1,"\u001b[2J\u001b]0;t\u0007":2})",
       "duplicate field `\\u001b[2J\\u001b]0;t\\u0007` at line 1 column 58"},
      {R"({"\t\r\b\f\u0000":1,"\t\r\b\f\u0000":2})",
       "duplicate field `\\t\\r\\b\\f\\u0000` at line 1 column 36"},
      // DEL and the C1 controls (U+009B opens a terminal sequence on its own) too, raw or escaped.
      {"{\"a\x7f\":1,\"a\\u007f\":2}", "duplicate field `a\\u007f` at line 1 column 17"},
      {"{\"\xc2\x9b\\u0085\":1,\"\\u009b\xc2\x85\":2}",
       "duplicate field `\\u009b\\u0085` at line 1 column 24"},
      // A backslash is doubled, so a key holding one stays apart from one holding a control character.
      {R"({"a\\nb":1,"a\\nb":2})", "duplicate field `a\\\\nb` at line 1 column 18"},
      {R"({"\"`":1,"\"`":2})", "duplicate field `\"`` at line 1 column 14"},
      // Text that is no control stays as it is, a surrogate pair included.
      {R"({"岚屿 é\ud83d\ude00":1,"岚屿 é😀":2})", "duplicate field `岚屿 é😀` at line 1 column 42"},
      // A lone surrogate is refused before the key is complete, and the error quotes nothing.
      {R"({"a\n\udc00":1})", "lone leading surrogate in hex escape at line 1 column 11"},
      {R"({"a\n\ud800\n":1})", "unexpected end of hex escape at line 1 column 13"},
      // A long key is cut between code points: the error stays short.
      {"{\"" + long_key + "\":1,\"" + long_key + "\":2}",
       "duplicate field `" + std::string(199, 'k') + "…` at line 1 column 200410"},
  };
  for (const auto& c : cases) {
    // The trace shows only the first 60 bytes, so the 200 KB key does not flood the output.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto r = json::parse(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // A separate scan confirms that no raw control byte reaches any error text.
    EXPECT_FALSE(has_raw_control(r.error()));
  }
}

TEST(JsonParse, RecursionLimitIs128) {
  // 127 levels parse; the 128th '[' at column 128 trips the limit.
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(json::parse(ok));
  auto r = json::parse(std::string(10000, '['));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // 18446744073709551616 is 2^64, one more than the largest u64, so it becomes a float. 1e-400
  // underflows to 0 without an error, unlike 1e999. -0 is read as a float so its sign is kept.
  auto v = json::parse(R"([0, 18446744073709551615, -9223372036854775808, -0, 1.5, 18446744073709551616, 1e-400, 0e99999999999, 5e-324])");
  ASSERT_TRUE(v) << v.error();
  const auto& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(a[2].is_number_integer());
  EXPECT_EQ(a[2].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(std::signbit(a[3].get<double>()));
  EXPECT_EQ(a[4].get<double>(), 1.5);
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_EQ(a[6].get<double>(), 0.0);
  EXPECT_EQ(a[7].get<double>(), 0.0);
  EXPECT_GT(a[8].get<double>(), 0.0);
  // The writer keeps both the sign and the float kind of -0.
  EXPECT_EQ(json::compact(a[3]), "-0.0");
}

TEST(JsonParse, FloatsRoundTrip) {
  // compact output must read back to exactly the same double.
  for (double d : {0.1, 1.0 / 3.0, 1e300, 2.2250738585072014e-308, 123456.789e-3}) {
    auto v = json::parse(json::compact(json::Value(d)));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get<double>(), d);
  }
}

TEST(JsonParse, EscapesAndKeyOrder) {
  auto v = json::parse(R"({"z":"\u00e9\ud83d\ude00\n\/","a":true,"m":null})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["z"], "é😀\n/");
  // Keys keep the order of the text (z, a, m) rather than being sorted. "\/" is written back as a
  // plain "/", and é and the emoji stay raw.
  EXPECT_EQ(json::compact(*v), "{\"z\":\"é😀\\n/\",\"a\":true,\"m\":null}");
}

TEST(JsonWrite, CompactAndPrettyForms) {
  json::Value v = json::Value::object();
  v["name"] = "岚屿 \"q\" \\ \x01\x7f\t";
  v["list"] = json::Value::array();
  v["obj"] = json::Value::object();
  v["nested"] = {1, "x"};
  EXPECT_EQ(json::compact(v),
            "{\"name\":\"岚屿 \\\"q\\\" \\\\ \\u0001\x7f\\t\",\"list\":[],\"obj\":{},\"nested\":[1,\"x\"]}");
  EXPECT_EQ(json::pretty(v),
            "{\n  \"name\": \"岚屿 \\\"q\\\" \\\\ \\u0001\x7f\\t\",\n  \"list\": [],\n  \"obj\": {},\n"
            "  \"nested\": [\n    1,\n    \"x\"\n  ]\n}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  json::Value v = std::string("a\xFF" "b");
  // Invalid bytes are replaced with the bytes shown rather than raising an error.
  EXPECT_EQ(json::compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonParse, HugeWhiteSpaceEndsInAnError) {
  // 100 million spaces without a newline end at column 100000000 with an EOF error.
  std::string text(100 * 1000 * 1000, ' ');
  auto r = json::parse(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EOF while parsing a value at line 1 column 100000000");
}

}  // namespace
