#include "core/text.hpp"

#include <gtest/gtest.h>

namespace text = talv::text;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\u3000\u00a0x\u2028\u2029\u202f\u205f\u1680\u0085", "x"},
      {"\u2000\u200a y \u2009", "y"},
      {"\ufeffz\ufeff", "\ufeffz\ufeff"},      // BOM is not white space
      {"\u200bz", "\u200bz"},                  // zero-width space is not either
      {" \xff ", "\xff"},                      // invalid bytes are kept
      {"", ""},
      {" \u3000 ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::trim(in), out) << in;
  EXPECT_EQ(text::trim_start("\u3000a "), "a ");
  EXPECT_EQ(text::trim_end(" a\u3000"), " a");
  EXPECT_TRUE(text::is_blank(" \u00a0\n"));
  EXPECT_FALSE(text::is_blank("\ufeff"));
}

TEST(Text, Utf8ValidityAndRepair) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é 😀", "plain é 😀"},
      {"a\xff" "b", "a\ufffd" "b"},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},   // encoded surrogate
      {"\xc0\xaf", "\ufffd\ufffd"},             // overlong
      {"\xe2\x82", "\ufffd"},                   // truncated sequence is one replacement
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xf0\x9f\x98", "\ufffd"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::is_valid_utf8(in), in == out) << in;
    EXPECT_EQ(text::repair_utf8(in), out) << in;
  }
  EXPECT_EQ(text::code_point_count("aé😀\xff"), 4u);
}

TEST(Text, CutToUtf16UnitsKeepsWholeCodePoints) {
  struct Case {
    std::string in;
    std::size_t units;
    std::string out;
  } cases[] = {
      {"abc", 64, "abc"},
      {"abcdef", 3, "abc"},
      {"名字很长", 2, "名字"},               // one unit each, three bytes each
      {"a😀b", 2, "a"},                      // the smiley needs two units: not split in half
      {"a😀b", 3, "a😀"},
      {"\xff\xfe" "abc", 3, "\xff\xfe" "a"},  // an invalid byte counts one
      {"", 5, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::first_utf16_units(c.in, c.units), c.out) << c.in << " / " << c.units;
}
