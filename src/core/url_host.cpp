/*
 * Answers the serialised form of a URL's host text. parse_host sends a bracketed host to
 * parse_ipv6 and serialise_ipv6, checks and encodes an opaque host directly, and passes any other
 * host to parse_domain. parse_domain percent-decodes the text, repairs its UTF-8, maps it with UTS
 * #46 through one ICU object opened lazily and shared by all calls, checks the result for
 * forbidden characters, and reads it as IPv4 when its last label is numeric. ASCII domains with no
 * "xn--" label skip ICU and are only lower-cased.
 */
#include "core/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"
#include "core/url_percent.hpp"

namespace talv::url {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool forbidden_host_code_point(unsigned char c) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
  return std::string_view("#/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Domains also forbid C0 controls, '%' and DEL, which opaque hosts allow or encode.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Always returns at least one part: "" gives one empty part, and "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 only ever fail the
// address, so they saturate rather than wrap.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves nothing to read and yields 0; "08" is octal and fails on the '8'.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // 2^40 is above every limit a part is checked against, so saturating keeps a too-large part
  // failing.
  constexpr std::uint64_t beyond = 1ull << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned d;
    if (is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > beyond) value = beyond;
  }
  return value;
}

// A host whose last label (one trailing dot aside) is a number is an IPv4 address or nothing.
bool ends_in_number(std::string_view host) {
  // One trailing empty label is ignored: "1.2.3.4." looks at "4".
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // A decimal or hex last label decides: "foo.09" is sent to parse_ipv4, which then fails on
  // "foo".
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(invalid_ipv4_error));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(std::string(invalid_ipv4_error));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(std::string(invalid_ipv4_error));
  if (numbers.back() >= 1ull << (8 * (5 - numbers.size()))) return fail(std::string(invalid_ipv4_error));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 255);
    if (shift) out += '.';
  }
  return out;
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  const auto bad = [] { return fail(std::string(invalid_ipv6_error)); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  // A leading ':' must be "::". For "::1", compress is 1, the 1 goes to piece 1, and the single
  // swap below moves it to piece 7.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return bad();
    if (in[p] == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits make a piece; a fifth digit is neither '.' nor ':', so "12345::"
    // fails below.
    while (length < 4 && p < in.size() && is_hex_digit(in[p])) {
      const char c = in[p];
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The last 32 bits written as a dotted IPv4 address.
      if (length == 0) return bad();
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) ++p;
          else return bad();
        }
        if (!is_digit(at(p))) return bad();
        std::optional<unsigned> part;
        while (is_digit(at(p))) {
          const unsigned n = static_cast<unsigned>(in[p] - '0');
          if (!part) part = n;
          else if (*part == 0) return bad();
          else part = *part * 10 + n;
          if (*part > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A trailing single ':' fails.
      if (p == in.size()) return bad();
    } else if (p < in.size()) {
      return bad();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Counts the pieces written after the compression point and moves them to the end, leaving
    // zeros in between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

// Only the first longest run of two or more zero pieces becomes "::".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 means only runs of two or more count, and the strict '>' keeps the first of
  // equal runs. [1,0,0,2,0,0,0,3] gives "[1:0:0:2::3]", and [1,0,0,0,0,0,0,0] gives "[1::]".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 15;
      // Leading zero digits are dropped, but the last digit is always written, so 0 shows as "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += hex[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 with the options the URL Standard names: no STD3 rules, CheckBidi, CheckJoiners,
// nontransitional processing; the hyphen and DNS length checks are off, so their errors, which ICU
// always reports, do not count.
const UIDNA* uts46() {
  // Opened once on first use by a thread-safe static initialiser. A failure is kept as null, so
  // every later non-ASCII domain then fails as an invalid IDN.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 with these options only lowers the case of an ASCII domain with no Punycode label.
bool plain_ascii_domain(std::string_view domain) {
  for (unsigned char c : domain)
    if (c >= 0x80) return false;
  // A label starting "xn--" in any case holds Punycode, which only ICU can check.
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-')
      return false;
  return true;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  if (plain_ascii_domain(domain)) {
    std::string out = domain;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const UIDNA* idna = uts46();
  if (!idna) return fail(std::string(invalid_idn_error));
  // A first guess at the output size; on overflow ICU reports the length it needs, and the loop
  // retries once with that size plus one.
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Any error outside the ignored set fails the domain.
    if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return fail(std::string(invalid_idn_error));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail(std::string(invalid_idn_error));
}

Result<std::string> parse_domain(std::string_view input) {
  // Percent-decoded bytes are read as UTF-8, a bad sequence as U+FFFD (which UTS #46 refuses).
  const std::string domain = text::repair_utf8(percent_decode(input));
  // Mapped first, checked after: normalisation can fold a forbidden code point into an allowed one
  // ("<" with a combining long solidus is U+226E).
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // A domain that maps to nothing fails.
  if (ascii->empty()) return fail(std::string(invalid_idn_error));
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return fail(std::string(invalid_domain_character_error));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone, or no closing ']', fails.
    if (input.size() < 2 || input.back() != ']') return fail(std::string(invalid_ipv6_error));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return serialise_ipv6(*address);
  }
  if (!opaque) return parse_domain(input);
  // Opaque hosts may keep '%' and non-ASCII bytes; only the host-forbidden bytes fail.
  for (unsigned char c : input)
    if (forbidden_host_code_point(c)) return fail(std::string(invalid_domain_character_error));
  std::string out;
  append_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace talv::url
