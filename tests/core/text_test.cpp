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
