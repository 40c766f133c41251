#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::url {

// An absolute URL as the URL Standard's basic parser (no base) answers it, for any scheme.
struct ParsedUrl {
  std::string href;    // the URL Standard's serialisation (ASCII); not always an RFC 3986 URI
  std::string scheme;  // lower case, without ":"
  std::string host;    // serialised host (IPv6 in brackets); empty when the URL has none
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool special = false;               // http, https, ws, wss, ftp, file
};

// Parser messages, passed on behind a caller's prefix.
inline constexpr std::string_view relative_url_error = "relative URL without a base";
inline constexpr std::string_view empty_host_error = "empty host";
inline constexpr std::string_view invalid_port_error = "invalid port number";
inline constexpr std::string_view invalid_domain_character_error = "invalid domain character";
inline constexpr std::string_view invalid_idn_error = "invalid international domain name";
inline constexpr std::string_view invalid_ipv4_error = "invalid IPv4 address";
inline constexpr std::string_view invalid_ipv6_error = "invalid IPv6 address";

// Parses text as an absolute URL, as the URL Standard's basic URL parser does with no base: surrounding
// C0 controls and spaces are trimmed, tabs and line breaks removed, special schemes' hosts mapped by
// UTS #46 and numeric IPv4 forms normalised, each component percent-encoded with its own set.
Result<ParsedUrl> parse_absolute(std::string_view text);

}  // namespace talv::url
