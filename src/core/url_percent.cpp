/*
 * Implements the percent-encode sets and percent-decoding used by the URL parser and host parser.
 * Each set is built on a smaller one by recursion, and append_encoded writes either the byte or
 * its "%XX" escape.
 */
#include "core/url_percent.hpp"

namespace talv::url {

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Every set holds the bytes outside 0x20 to 0x7E, so each byte of a non-ASCII code point, and
  // DEL, is always encoded.
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query:
      return in_encode_set(b, EncodeSet::query) || b == '\'';
    case EncodeSet::path:
      return in_encode_set(b, EncodeSet::query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case EncodeSet::userinfo:
      return in_encode_set(b, EncodeSet::path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  // Reached only for a value outside the enum, which is then treated as fully encoded.
  return true;
}

void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (!in_encode_set(b, set)) {
    out += static_cast<char>(b);
    return;
  }
  out += '%';
  out += hex[b >> 4];
  out += hex[b & 15];
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Called only after is_hex_digit has passed.
  return c - 'A' + 10;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be present: "%4" at the end stays as it is, and "a%2Fb" becomes "a/b".
    if (s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace talv::url
