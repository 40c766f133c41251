#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::url {

// An absolute URL as the URL Standard's basic parser (no base) answers it, for the inputs this program
// meets: addresses of platform web clients and proxy URLs.
struct ParsedUrl {
  std::string href;    // the serialised URL, also a valid RFC 3986 URI
  std::string scheme;  // lower case, without ":"
  std::string host;    // serialised host (ASCII, IPv6 in brackets); empty for an opaque path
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

// Parses text as an absolute URL: surrounding C0 controls and spaces are trimmed, tabs and line
// breaks removed, special schemes take any run of "/" or "\" before the host, hosts are IDNA-mapped,
// numeric IPv4 forms normalised, characters outside the URL code points percent-encoded.
Result<ParsedUrl> parse_absolute(std::string_view text);

}  // namespace talv::url
