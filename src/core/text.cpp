/*
 * UTF-8 helpers that all walk the text forward through decode, which checks each sequence against
 * the Unicode well-formed table and reports invalid bytes as maximal ill-formed subparts. The
 * trims, the blank and validity tests, the repair, the count and the UTF-16 prefix differ only in
 * what they do with each decoded step. Invalid sequences are never treated as white space, and
 * each one counts as one character.
 */
#include "core/text.hpp"

namespace talv::text {
namespace {

// One step of decoding starting at a given byte; `cp` is U+FFFD when `valid` is false.
struct Decoded {
  char32_t cp;
  std::size_t length;  // bytes used; for an invalid sequence, its maximal ill-formed subpart (at least 1)
  bool valid;
};

// Well-formed byte sequences of the Unicode standard (table 3-7).
Decoded decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // Lead bytes C0, C1, F5 to FF and stray continuation bytes fall to the final else as one invalid
  // byte. The narrowed second-byte ranges exclude overlongs (E0, F0), surrogates (ED) and values
  // past U+10FFFF (F4).
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // Decoding stops at the first missing or out-of-range byte, so the length is the maximal
    // ill-formed subpart: E2 82 at the end gives length 2, and ED A0 gives length 1 because A0 is
    // above ED's limit.
    if (i + n >= s.size()) return {0xFFFD, n, false};
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < lo || b > hi) return {0xFFFD, n, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++n;
  }
  return {cp, n, true};
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode(s, i);
    // An invalid byte stops the trim and is kept.
    if (!d.valid || !is_white_space(d.cp)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward (UTF-8 cannot be decoded backwards safely when invalid) and remember where the last
  // non-white-space character ended.
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    const Decoded d = decode(s, i);
    i += d.length;
    // Invalid sequences count as content, as they do in trim_start.
    if (!d.valid || !is_white_space(d.cp)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are by far the most common; skip them without decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF become U+FFFD. Example: U+20AC gives E2 82 AC.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string repair_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode(s, i);
    if (d.valid)
      out.append(s.substr(i, d.length));
    else
      out += "\xEF\xBF\xBD";
    i += d.length;
  }
  return out;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i).length;
  return n;
}

std::string_view first_utf16_units(std::string_view s, std::size_t units) {
  std::size_t i = 0, used = 0;
  while (i < s.size()) {
    const Decoded d = decode(s, i);
    // Code points above U+FFFF take two units. With units = 2, "a" followed by such a character
    // returns just "a", never half a pair.
    const std::size_t width = d.valid && d.cp > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i += d.length;
  }
  return s.substr(0, i);
}

}  // namespace talv::text
