/*
 * Tests talv::json's record reader on two small types. A record accepts an object keyed by field
 * name or an array in declaration order. The same reader runs on a parsed value through
 * from_value, which gives no position, and on text through from_text, which appends " at line L
 * column C". The cases pin the exact wording, which error wins when several apply, how wrong-typed
 * strings are quoted and cut, arrays of records, member lookup that keeps positions, and the
 * ranges of 32-bit integers.
 */
#include "core/json_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace json = talv::json;
using talv::Result;

namespace {

// Both fields are required, and neither accepts null.
struct Inner {
  bool on = false;
  std::uint16_t port = 0;
};
// id may be absent but, without or_null, cannot be null; name is required; inner and note accept
// null.
struct Outer {
  std::string id;
  std::string name;
  std::optional<Inner> inner;
  std::optional<std::string> note;
};

Result<Inner> read_inner(json::Node n) {
  // The static table is built once and shared by every call.
  static const json::Fields<Inner> fields{
      json::required_field("on", &Inner::on, json::read_bool),
      json::required_field("port", &Inner::port, json::read_u16),
  };
  // "Inner" is the name that errors print as "expected struct Inner".
  return json::read_record<Inner>(n, "Inner", fields);
}

Result<Outer> read_outer(json::Node n) {
  static const json::Fields<Outer> fields{
      json::optional_field("id", &Outer::id, json::read_string),
      json::required_field("name", &Outer::name, json::read_string),
      json::optional_field("inner", &Outer::inner, json::or_null(read_inner)),
      json::optional_field("note", &Outer::note, json::or_null(json::read_string)),
  };
  return json::read_record<Outer>(n, "Outer", fields);
}

// Parses the text and then reads the tree, returning "ok" or the error with no position.
std::string value_error(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto r = json::from_value(*v, read_outer);
  return r ? "ok" : r.error();
}

// Reads directly from the text, so any error carries its line and column.
std::string text_error(const std::string& text) {
  auto r = json::from_text(text, read_outer);
  return r ? "ok" : r.error();
}

TEST(JsonRead, SameRulesOnValuesAndTextWithPositionsOnlyFromText) {
  struct Case {
    std::string text, from_value, from_text;
  };
  // Each case gives the text, the error from the value and the error from the text; an empty third
  // string skips the text check.
  const Case cases[] = {
      {R"({"name":"n"})", "ok", "ok"},
      {R"({})", "missing field `name`", "missing field `name` at line 1 column 2"},
      {R"({"name":"n","inner":{"port":1}})", "missing field `on`", "missing field `on` at line 1 column 30"},
      {R"({"name":"n","inner":{"on":1,"port":2}})", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 27"},
      {R"({"name":"n","inner":{"on":true,"port":"8080"}})", "invalid type: string \"8080\", expected u16",
       "invalid type: string \"8080\", expected u16 at line 1 column 44"},
      {R"({"name":"n","inner":{"on":true,"port":8080.0}})", "invalid type: floating point `8080.0`, expected u16",
       "invalid type: floating point `8080.0`, expected u16 at line 1 column 44"},
      {R"({"name":"n","inner":{"on":true,"port":-1}})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16 at line 1 column 40"},
      {R"({"name":"n","inner":{"on":true,"port":65536}})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 43"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":{}})", "invalid type: map, expected a string", "invalid type: map, expected a string at line 1 column 8"},
      {R"({"id":null,"name":"n"})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 10"},
      // The first wrong key wins over a later one and over a missing one.
      {R"({"note":5,"id":true})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"inner":"x"})", "invalid type: string \"x\", expected struct Inner",
       "invalid type: string \"x\", expected struct Inner at line 1 column 12"},
      {R"({"name":"n","extra":[1,{"a":[]}]})", "ok", "ok"},
      // Arrays in declaration order.
      {R"(["i","n"])", "ok", "ok"},
      {R"([])", "invalid length 1, expected struct Outer with 4 elements",
       "invalid length 1, expected struct Outer with 4 elements at line 1 column 2"},
      {R"(["i","n",[false,1]])", "ok", "ok"},
      {R"(["i","n",[false]])", "invalid length 1, expected struct Inner with 2 elements",
       "invalid length 1, expected struct Inner with 2 elements at line 1 column 16"},
      {R"(["i","n",null,null,5])", "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 20"},
      {R"("s")", "invalid type: string \"s\", expected struct Outer",
       "invalid type: string \"s\", expected struct Outer at line 1 column 3"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Outer",
       "invalid type: floating point `1.5`, expected struct Outer at line 1 column 3"},
      {R"(-0)", "invalid type: floating point `-0.0`, expected struct Outer",
       "invalid type: floating point `-0.0`, expected struct Outer at line 1 column 2"},
      {R"({"name":"a\"\n\u0001\u00a0é"})", "ok", "ok"},
      {R"({"name":1e20})", "invalid type: floating point `100000000000000000000.0`, expected a string",
       "invalid type: floating point `100000000000000000000.0`, expected a string at line 1 column 12"},
      {R"({"name":0.0000001})", "invalid type: floating point `0.0000001`, expected a string",
       "invalid type: floating point `0.0000001`, expected a string at line 1 column 17"},
      {R"({"name":"n","inner":"a\"\n\u0001\u00a0é"})", "invalid type: string \"a\\\"\\n\\u{1}\\u{a0}é\", expected struct Inner", ""},
  };
  // Each case runs both paths, so the two must agree apart from the position.
  for (const auto& c : cases) {
    EXPECT_EQ(value_error(c.text), c.from_value) << c.text;
    if (!c.from_text.empty()) {
      EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
    }
  }
}

// A wrong-typed string is quoted as quoted_in_error cuts: its first 200 bytes, between code points.
TEST(JsonRead, AWrongTypedStringIsQuotedCut) {
  // The string starts with an escape byte, "[2J", CR and LF, then 2 MiB of x. The cut counts raw
  // bytes: 6 raw bytes plus 194 x make 200, then the ellipsis follows, while the controls are
  // printed escaped.
  const std::string hostile = "\x1b[2J\r\n" + std::string(2u << 20, 'x');
  EXPECT_EQ(value_error(nlohmann::json{{"name", "n"}, {"inner", hostile}}.dump()),
            "invalid type: string \"\\u{1b}[2J\\r\\n" + std::string(200 - 6, 'x') + "…\", expected struct Inner");
  // A cut never splits a character: 67 of "店" (3 bytes each) fill 201 bytes, so 66 are kept.
  std::string wide;
  // 67 × 3 = 201 bytes, over the limit. Cutting at 200 would split the 67th character, so 66
  // characters, 198 bytes, are kept.
  for (int i = 0; i < 67; ++i) wide += "店";
  EXPECT_EQ(value_error(nlohmann::json{{"name", "n"}, {"inner", wide}}.dump()),
            "invalid type: string \"" + wide.substr(0, 198) + "…\", expected struct Inner");
  // Up to the limit it is quoted whole.
  EXPECT_EQ(value_error(nlohmann::json{{"name", "n"}, {"inner", std::string(200, 'y')}}.dump()),
            "invalid type: string \"" + std::string(200, 'y') + "\", expected struct Inner");
}

TEST(JsonRead, AnEarlierWrongValueBeatsALaterSyntaxError) {
  // The reader checks values while it scans, so the wrong id is reported before the text runs out.
  EXPECT_EQ(text_error(R"({"id":1,"name":)"), "invalid type: integer `1`, expected a string at line 1 column 7");
  // The extra value is skipped, but the syntax error inside it is still reported.
  EXPECT_EQ(text_error(R"({"name":"n","extra":[1,2)"), "EOF while parsing a list at line 1 column 24");
  EXPECT_EQ(text_error(R"({"inner":[1,)"), "invalid type: integer `1`, expected a boolean at line 1 column 11");
  EXPECT_EQ(text_error(R"({"name":"n"} x)"), "trailing characters at line 1 column 14");
  // A duplicate key is reported at its second occurrence.
  EXPECT_EQ(text_error(R"({"name":"n","name":"m"})"), "duplicate field `name` at line 1 column 18");
  // The type error at the first id comes before the duplicate at the second.
  EXPECT_EQ(text_error(R"({"id":5,"id":6})"), "invalid type: integer `5`, expected a string at line 1 column 7");
  // Lines count newlines; column 5 is on the fourth line, after the space and "true".
  EXPECT_EQ(text_error("\n\n  {\"name\":\n true}"), "invalid type: boolean `true`, expected a string at line 4 column 5");
}

TEST(JsonRead, ArraysOfRecords) {
  // Elements may mix the map and the array form; in the array form the second element's id comes
  // from position 0.
  auto list = json::from_text(R"([{"name":"a"},["x","b"]])", json::array_of(read_outer));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "x");
  auto wrong = json::from_text(R"({"name":"a"})", json::array_of(read_outer));
  ASSERT_FALSE(wrong);
  // A wrong top-level type for the list is expected at column 0.
  EXPECT_EQ(wrong.error(), "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(JsonRead, MemberLookupKeepsPositions) {
  auto r = json::from_text("{\"code\": 1,\n \"data\": {\"on\": \"yes\"}}", [](json::Node n) -> Result<Inner> {
    auto code = json::member(n, "code");
    if (!code) return talv::fail("no code");
    // custom_error attaches a message at the node's position; it is not reached here, because code
    // is 1.
    if (auto c = json::read_u16(*code); !c || *c != 1) return talv::fail(json::custom_error(*code, "bad code"));
    auto data = json::member(n, "data");
    if (!data) return talv::fail("no data");
    return read_inner(*data);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: string \"yes\", expected a boolean at line 2 column 21");
  // member on a value that is not an object gives an empty result.
  EXPECT_FALSE(json::member(json::Node{json::Value(1)}, "code"));
  // describe replaces invalid bytes with the bytes shown instead of failing.
  EXPECT_EQ(json::describe(json::Value(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
}

TEST(JsonRead, IntegerRanges) {
  struct Case {
    json::Value v;
    bool i32_ok, u32_ok;
  };
  // The boundaries are 2^31−1, 2^31, −2^31 and 2^32.
  const Case cases[] = {
      {json::Value(2147483647), true, true},  {json::Value(2147483648u), false, true},
      {json::Value(-2147483648LL), true, false}, {json::Value(4294967296u), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(json::read_i32(json::Node{c.v})), c.i32_ok) << c.v;
    EXPECT_EQ(bool(json::read_u32(json::Node{c.v})), c.u32_ok) << c.v;
  }
  EXPECT_EQ(json::read_i32(json::Node{json::Value(2147483648u)}).error(),
            "invalid value: integer `2147483648`, expected i32");
}

}  // namespace
