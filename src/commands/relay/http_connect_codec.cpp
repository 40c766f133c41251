/*
 * Byte-level helpers for the HTTP CONNECT relay. They find where a head ends, take and split its
 * first line, parse the CONNECT target, build the upstream request with Basic credentials, and
 * judge the upstream status. First lines are decoded from UTF-8 through ICU, so invalid bytes
 * become U+FFFD before any word is compared, and words are split at Unicode white space rather
 * than ASCII spaces only. The Base64 encoding comes from libsodium.
 */
#include "commands/relay/http_connect_codec.hpp"

#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <optional>
#include <vector>

namespace talv::relay {
namespace {

constexpr std::string_view terminator = "\r\n\r\n";

// Words at runs of Unicode white space, after lossy UTF-8 decoding.
std::vector<std::string> split_words(std::string_view line) {
  // fromUTF8 replaces invalid sequences, so every word returned is valid UTF-8.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), line.size()));
  std::vector<std::string> words;
  // start is the UTF-16 index where the current word began, or -1 between words. For "CONNECT  h:1
  // HTTP/1.1" the double space still gives three words.
  int32_t start = -1;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // moveIndex32 steps over a whole code point, so a surrogate pair is never cut in two.
    const int32_t next = text.moveIndex32(i, 1);
    if (u_isUWhiteSpace(c)) {
      if (start >= 0) {
        std::string word;
        text.tempSubStringBetween(start, i).toUTF8String(word);
        words.push_back(std::move(word));
        start = -1;
      }
    } else if (start < 0) {
      start = i;
    }
    i = next;
  }
  // A word that runs to the end of the line has no following space to close it, so it is added
  // here.
  if (start >= 0) {
    std::string word;
    text.tempSubStringBetween(start).toUTF8String(word);
    words.push_back(std::move(word));
  }
  return words;
}

// Unsigned 16-bit decimal: digits with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading '+' is stripped here, because from_chars does not accept a sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow such as "70000" gives an error code, and trailing bytes such as "443x" leave end
  // short. Both cases return nullopt.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

HeadScan scan_head(std::string_view buffer) {
  // The whole buffer is searched on every call, so a terminator split across two reads is still
  // found.
  if (const auto at = buffer.find(terminator); at != std::string_view::npos)
    return {HeadState::complete, at + terminator.size()};
  // The test is greater-than: 16384 bytes without a terminator are still incomplete, and 16385 are
  // too long.
  if (buffer.size() > head_limit) return {HeadState::too_long, 0};
  return {HeadState::incomplete, 0};
}

std::string head_first_line(std::string_view head) {
  // Without a line feed, find returns npos and substr keeps the whole head.
  auto line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), line.size())).toUTF8String(out);
  return out;
}

ConnectRequest parse_connect_request(std::string_view first_line) {
  auto words = split_words(first_line);
  ConnectRequest request;
  if (!words.empty()) request.method = words[0];
  // A line with no second word gives an empty host and port 443.
  const std::string target = words.size() > 1 ? words[1] : std::string();
  // rfind takes the last colon, so "a:b:8080" gives host "a:b" and port 8080, and "[::1]:443"
  // keeps its brackets in the host.
  if (const auto colon = target.rfind(':'); colon != std::string::npos) {
    request.host = target.substr(0, colon);
    // An empty or unparsable port falls back to 443 instead of failing.
    request.port = parse_port(std::string_view(target).substr(colon + 1)).value_or(default_target_port);
  } else {
    request.host = target;
  }
  return request;
}

bool is_connect_method(std::string_view method) {
  constexpr std::string_view connect = "CONNECT";
  // The length is checked first, so the loop never indexes past the end of method. Case folding
  // covers ASCII letters only.
  if (method.size() != connect.size()) return false;
  for (std::size_t i = 0; i < connect.size(); ++i) {
    char c = method[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != connect[i]) return false;
  }
  return true;
}

std::string encode_basic_credentials(std::string_view username, std::string_view password) {
  std::string plain;
  plain.reserve(username.size() + 1 + password.size());
  plain.append(username).append(":").append(password);
  // For "user:pw" (7 bytes) the Base64 text is 12 characters, so room is 13.
  const std::size_t room = sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string encoded(room, '\0');
  sodium_bin2base64(encoded.data(), room, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(room - 1);  // the length counts the terminating NUL
  return encoded;
}

std::string build_upstream_connect(std::string_view host, std::uint16_t port, std::string_view credentials) {
  // The host is inserted as given and the port is always written, for example "example.com:443".
  const std::string authority = std::string(host) + ":" + std::to_string(port);
  std::string request;
  request.reserve(128 + authority.size() * 2 + credentials.size());
  request.append("CONNECT ").append(authority).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(authority).append("\r\n");
  request.append("Proxy-Authorization: Basic ").append(credentials).append("\r\n");
  request.append("Proxy-Connection: Keep-Alive\r\n");
  request.append("\r\n");
  return request;
}

bool reply_grants_tunnel(std::string_view first_line) {
  const auto words = split_words(first_line);
  // For "HTTP/1.1 200 Connection established" the code is "200". A line of one word counts as a
  // refusal.
  if (words.size() < 2) return false;
  const std::string& code = words[1];
  // The code must be exactly three characters: a '2' and two digits. So "204" passes, and "2000"
  // or "2xx" do not.
  return code.size() == 3 && code[0] == '2' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' &&
         code[2] <= '9';
}

}  // namespace talv::relay
