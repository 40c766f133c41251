#include "core/url.hpp"

#include <idn2.h>

#include <cctype>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <vector>

namespace talv::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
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

// Characters that a URI carries unescaped in the part given; everything else is percent-encoded so
// that the result is a URI as well as the URL Standard's serialisation of the same address.
enum class Part { userinfo, path, opaque_path, query, fragment, opaque_host };

bool keeps(Part part, unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c))) return true;
  const std::string_view unreserved_and_subdelims = "-._~!$&'()*+,;=";
  if (unreserved_and_subdelims.find(static_cast<char>(c)) != std::string_view::npos) return true;
  if (c == '%') return true;  // an existing escape stays as written
  switch (part) {
    case Part::userinfo:
    case Part::opaque_host:
      return false;
    case Part::path:
    case Part::opaque_path:
      return c == ':' || c == '@' || c == '/';
    case Part::query:
    case Part::fragment:
      return c == ':' || c == '@' || c == '/' || c == '?';
  }
  return false;
}

std::string encode(std::string_view text, Part part) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A "%" that does not start an escape is encoded itself, or the result would not be a URI.
    const bool bare_percent = c == '%' && !(i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                                            std::isxdigit(static_cast<unsigned char>(text[i + 2])));
    if (keeps(part, c) && !bare_percent) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
  return std::string_view("#/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (is_digit(c)) d = c - '0';
    else if (radix == 16 && std::isxdigit(static_cast<unsigned char>(c))) d = lower(c) - 'a' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid address
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether the host is to be read as IPv4: its last label (ignoring one trailing dot) is a number.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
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
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(invalid_ipv4_error));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::string> parse_ipv6(std::string_view inside) {
  auto parsed = boost::urls::parse_ipv6_address(inside);
  if (!parsed) return fail(std::string(invalid_ipv6_error));
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O2.
  std::string text = "[";
  text += parsed->to_string();
  text += ']';
  return text;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    // Punycode labels still go through the IDNA check; plain ASCII only needs lower-casing.
    std::string low = lowered(domain);
    if (low.find("xn--") == std::string::npos) return low;
  }
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return fail(std::string(invalid_idn_error));
  std::string result(out);
  idn2_free(out);
  return lowered(result);
}

Result<std::string> parse_special_host(std::string_view input, bool is_file) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(std::string(invalid_ipv6_error));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (input.empty()) {
    if (is_file) return std::string();
    return fail(std::string(empty_host_error));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return fail(std::string(invalid_idn_error));
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return fail(std::string(invalid_domain_character_error));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  if (is_file && *ascii == "localhost") return std::string();
  return *ascii;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(std::string(invalid_ipv6_error));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  for (unsigned char c : input)
    if (forbidden_host_code_point(c)) return fail(std::string(invalid_domain_character_error));
  return encode(input, Part::opaque_host);
}

// Port text after ":"; empty means none. Digits only, at most 65535.
Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>();
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(std::string(invalid_port_error));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return fail(std::string(invalid_port_error));
  }
  if (default_port(scheme) == value) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

// Removes "." and ".." segments the way the URL Standard does, keeping a trailing slash.
std::string normalise_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;  // path begins with "/"
  for (;;) {
    auto slash = path.find('/', start);
    std::string seg(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    const std::string low = lowered(seg);
    const bool last = slash == std::string_view::npos;
    if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (low == "." || low == "%2e") {
      if (last) out.emplace_back();
    } else {
      out.push_back(std::move(seg));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string joined;
  for (auto& s : out) (joined += '/') += s;
  return joined.empty() ? "/" : joined;
}

}  // namespace

Result<ParsedUrl> parse_absolute(std::string_view text) {
  // Surrounding C0 controls and spaces are dropped; tabs and line breaks anywhere are removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  if (input.empty() || !is_alpha(input[0])) return fail(std::string(relative_url_error));
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
          input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return fail(std::string(relative_url_error));

  ParsedUrl url;
  url.scheme = lowered(std::string_view(input).substr(0, colon));
  url.special = is_special(url.scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Fragment and query are cut off first; they never hold the authority.
  std::optional<std::string_view> fragment, query;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  const auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
  bool has_authority = false;
  std::string_view authority;
  if (url.special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    authority = rest.substr(0, end);
    rest = rest.substr(end);
  }

  std::string userinfo;
  std::optional<std::uint16_t> port;
  if (has_authority) {
    std::string_view hostport = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (url.scheme == "file") return fail(std::string(invalid_domain_character_error));
      const auto info = authority.substr(0, at);
      const auto sep = info.find(':');
      userinfo = encode(info.substr(0, sep), Part::userinfo);
      if (sep != std::string_view::npos) (userinfo += ':') += encode(info.substr(sep + 1), Part::userinfo);
      hostport = authority.substr(at + 1);
    }
    // The port starts at the first ":" outside brackets.
    std::string_view host_text = hostport;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
      if (hostport[i] == '[') in_brackets = true;
      if (hostport[i] == ']') in_brackets = false;
      if (hostport[i] == ':' && !in_brackets) {
        host_text = hostport.substr(0, i);
        port_text = hostport.substr(i + 1);
        break;
      }
    }
    if (host_text.empty() && (url.special && url.scheme != "file")) return fail(std::string(empty_host_error));
    if (host_text.empty() && !userinfo.empty()) return fail(std::string(empty_host_error));
    if (port_text && url.scheme == "file") return fail(std::string(invalid_domain_character_error));
    auto host = url.special ? parse_special_host(host_text, url.scheme == "file") : parse_opaque_host(host_text);
    if (!host) return fail(host.error());
    url.host = std::move(*host);
    if (port_text) {
      auto p = parse_port(*port_text, url.scheme);
      if (!p) return fail(p.error());
      port = *p;
    }
  }
  url.port = port;

  std::string path;
  if (url.special) {
    std::string slashed(rest);
    for (char& c : slashed)
      if (c == '\\') c = '/';
    if (slashed.empty() || slashed.front() != '/') slashed.insert(slashed.begin(), '/');
    path = normalise_path(encode(slashed, Part::path));
  } else if (has_authority || (!rest.empty() && rest.front() == '/')) {
    path = rest.empty() ? std::string() : normalise_path(encode(rest, Part::path));
  } else {
    path = encode(rest, Part::opaque_path);
  }

  std::string href = url.scheme + ":";
  if (has_authority) {
    href += "//";
    if (!userinfo.empty()) href += userinfo + "@";
    href += url.host;
    if (port) (href += ':') += std::to_string(*port);
  } else if (!url.special && path.rfind("//", 0) == 0) {
    href += "/.";  // keeps a path that starts with "//" from reading as an authority
  }
  href += path;
  if (query) (href += '?') += encode(*query, Part::query);
  if (fragment) (href += '#') += encode(*fragment, Part::fragment);

  // The adapter's output must stand as a URI for every consumer downstream.
  if (!boost::urls::parse_uri(href)) return fail(std::string(invalid_domain_character_error));
  url.href = std::move(href);
  return url;
}

}  // namespace talv::url
