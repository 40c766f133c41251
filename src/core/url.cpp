/*
 * Turns text into a normalised absolute URL, in the URL Standard's way. parse_absolute trims and
 * cleans the text and repairs its UTF-8, then hands it to parse_record. parse_record walks the
 * bytes through a state machine that fills one Record, building each piece in a shared `buffer`
 * and stepping `p` back when a later state must reread a byte. Host text goes to parse_host, and
 * each component is percent-encoded with its own set. serialise then builds href from the finished
 * Record, so it only ever sees a Record that parsed without error.
 */
#include "core/url.hpp"

#include <vector>

#include "core/text.hpp"
#include "core/url_host.hpp"
#include "core/url_percent.hpp"

namespace talv::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is folded to lower case, so `lower_b` must already be lower case: "%2E" matches "%2e",
// but a pattern such as "%2E" could never match.
bool equals_ignoring_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower_b[i]) return false;
  return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The percent forms count too: "%2E" is folded and matches.
bool single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// Any mix of "." and "%2e" counts, e.g. ".%2E" is a double dot.
bool double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// What the parser fills in; host is absent (not empty) for a URL without one.
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query, fragment;
};

// Userinfo and port are written only when a host exists; a password with no username gives
// "//:pw@host".
std::string serialise(const Record& u) {
  std::string out = u.scheme;
  out += ':';
  if (u.host) {
    out += "//";
    if (!u.username.empty() || !u.password.empty()) {
      out += u.username;
      if (!u.password.empty()) (out += ':') += u.password;
      out += '@';
    }
    out += *u.host;
    if (u.port) (out += ':') += std::to_string(*u.port);
  }
  if (u.opaque) {
    out += u.opaque_path;
  } else {
    // Without a host, a path starting with an empty segment would read back as an authority.
    if (!u.host && u.path.size() > 1 && u.path[0].empty()) out += "/.";
    for (const auto& segment : u.path) (out += '/') += segment;
  }
  if (u.query) (out += '?') += *u.query;
  if (u.fragment) (out += '#') += *u.fragment;
  return out;
}

// The basic URL parser with neither a base URL nor a state override, over valid UTF-8: every code
// point that steers it is ASCII, and the bytes of the others are only ever copied or percent-encoded,
// so it walks bytes.
Result<Record> parse_record(std::string_view in) {
  // at_sign_seen marks that userinfo was split off, inside_brackets keeps ':' inside an IPv6
  // literal from starting a port, and password_token_seen marks that the first ':' of the userinfo
  // has been used.
  Record url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  // Kept signed so the steps back (--p and the subtraction in the authority state) are plain
  // arithmetic.
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  // `end` is the Standard's EOF code point; a state that steps back there reads it once more.
  for (std::ptrdiff_t p = 0;; ++p) {
    const bool end = p >= n;
    const char c = end ? '\0' : in[static_cast<std::size_t>(p)];
    // Looks at the next byte without consuming it.
    const auto remaining_starts = [&](char what) { return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == what; };
    // A backslash counts as a slash only once the scheme is known to be special.
    const bool slash = !end && (c == '/' || (special && c == '\\'));
    switch (state) {
      case State::scheme_start:
        if (!end && is_alpha(c)) {
          buffer += lower(c);
          state = State::scheme;
        } else {
          // The first byte must be an ASCII letter, so "" and "1a:" both fail here.
          return fail(std::string(relative_url_error));
        }
        break;

      case State::scheme:
        if (!end && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
        } else if (!end && c == ':') {
          // The buffer is cleared after the move because a moved-from string's contents are
          // unspecified.
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            // Anything else is an opaque path, e.g. "mailto:a@b" keeps "a@b" whole.
            url.opaque = true;
            state = State::opaque_path;
          }
        } else {
          // Without a base, starting over in the no-scheme state can only fail.
          return fail(std::string(relative_url_error));
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // "//" is consumed as a pair; otherwise the byte is reread, so "http:/x" still reaches the
        // host.
        if (!end && c == '/' && remaining_starts('/')) ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (end || (c != '/' && c != '\\')) {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (!end && c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (!end && c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' of all userinfo chunks splits username from password; later ones
            // are encoded: "u:p:q@h" gives password "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (end || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail(std::string(empty_host_error));
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;

      case State::host:
        // A ':' between brackets belongs to an IPv6 address; any other ':' ends the host.
        if (!end && c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(std::string(empty_host_error));
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (end || slash || c == '?' || c == '#') {
          // The terminator is reread by path_start.
          --p;
          if (special && buffer.empty()) return fail(std::string(empty_host_error));
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::port:
        if (!end && is_digit(c)) {
          buffer += c;
        } else if (end || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              // Checked after each digit, so the sum never overflows; "65536" fails on its last
              // digit, and "0080" reads as 80.
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535) return fail(std::string(invalid_port_error));
            }
            if (default_port(url.scheme) == value) url.port.reset();
            else url.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail(std::string(invalid_port_error));
        }
        break;

      // Windows drive letters get no rules of their own here: "C:" is read as a host like any other.
      case State::file:
        url.host = std::string();
        if (!end && (c == '/' || c == '\\')) {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (!end && (c == '/' || c == '\\')) {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (end || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (buffer.empty()) {
            url.host = std::string();
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
          }
          state = State::path_start;
        } else {
          buffer += c;
        }
        break;

      case State::path_start:
        // A special path's leading slash is consumed here; anything else is reread as the start of
        // a segment.
        if (special) {
          state = State::path;
          if (end || (c != '/' && c != '\\')) --p;
        } else if (!end && c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (!end && c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (!end) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (end || slash || c == '?' || c == '#') {
          if (double_dot(buffer)) {
            if (!url.path.empty()) url.path.pop_back();
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (!end && c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (!end && c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          // '%' is not in the path set, so existing escapes pass through as they are.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (end) break;
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so the path never ends in one.
          url.opaque_path += (remaining_starts('?') || remaining_starts('#')) ? "%20" : " ";
        } else {
          // Only bytes below 0x20 or above 0x7E are encoded here.
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        // The query is buffered and encoded when it ends; special schemes also encode "'".
        if (end || c == '#') {
          append_encoded(*url.query, buffer, special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (!end) {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::fragment:
        // Every later '#' belongs to the fragment.
        if (!end) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // The end is handled exactly once. A state that stepped back at the end left `p` below `n`, so
    // the end comes round again in the new state.
    if (p >= n) break;
  }
  return url;
}

}  // namespace

Result<ParsedUrl> parse_absolute(std::string_view text) {
  // Surrounding C0 controls and spaces are dropped, tabs and line breaks anywhere removed; bytes that
  // are not UTF-8 read as U+FFFD.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  input = text::repair_utf8(input);

  auto record = parse_record(input);
  if (!record) return fail(record.error());
  ParsedUrl url;
  url.href = serialise(*record);
  url.special = is_special(record->scheme);
  // An absent host and an empty host both come out as "".
  url.host = record->host.value_or(std::string());
  url.port = record->port;
  url.scheme = std::move(record->scheme);
  return url;
}

}  // namespace talv::url
