#pragma once
// What a hostile peer puts into a text the program shows: terminal escapes, a line break that would
// forge a second line, a bell, a C1 control, and 2 MB behind them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talv::test {

inline const std::string hostile_head = "\x1b[2J\r\nforged\x07\xc2\x9b";
inline std::string hostile_text() { return hostile_head + std::string(2u << 20, 'x'); }

// An error text that quotes hostile_text(): its controls escaped, and cut short with "…".
inline ::testing::AssertionResult quotes_hostile_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1)
      return ::testing::AssertionFailure() << "a raw control character at byte " << i << " of " << text.size();
  }
  if (text.size() > 1000) return ::testing::AssertionFailure() << "not cut: " << text.size() << " bytes";
  if (text.find("\\u001b[2J\\r\\nforged\\u0007\\u009b") == std::string_view::npos &&
      text.find("\\u{1b}[2J\\r\\nforged\\u{7}\\u{9b}") == std::string_view::npos)
    return ::testing::AssertionFailure() << "the escapes are not shown: " << text;
  if (text.find("…") == std::string_view::npos) return ::testing::AssertionFailure() << "no mark of the cut: " << text;
  return ::testing::AssertionSuccess();
}

}  // namespace talv::test
