#pragma once
// The byte-level rules of the HTTP CONNECT relay, free of sockets so tests can feed any split of reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talv::relay {

inline constexpr std::size_t head_read_size = 512;
inline constexpr std::size_t request_head_capacity = 1024;
inline constexpr std::size_t head_limit = 16384;
inline constexpr std::uint16_t default_target_port = 443;
inline constexpr std::string_view connect_established = "HTTP/1.1 200 Connection Established\r\n\r\n";

enum class HeadState { incomplete, complete, too_long };

struct HeadScan {
  HeadState state = HeadState::incomplete;
  std::size_t end = 0;  // one past the CR LF CR LF when complete; later bytes belong to the tunnel
};

// Looks at everything read so far. The terminator test comes first, so a buffer that crosses the
// limit in the read that brings the terminator is still accepted.
HeadScan scan_head(std::string_view buffer);

// The text before the first line feed (one CR before it dropped), invalid UTF-8 replaced by U+FFFD.
std::string head_first_line(std::string_view head);

struct ConnectRequest {
  std::string method;
  std::string host;
  std::uint16_t port = default_target_port;
};

ConnectRequest parse_connect_request(std::string_view first_line);
bool is_connect_method(std::string_view method);

// Standard Base64 of "user:password", no line breaks, nothing trimmed.
std::string encode_basic_credentials(std::string_view username, std::string_view password);

std::string build_upstream_connect(std::string_view host, std::uint16_t port, std::string_view credentials);

// True when the status code (the second word of the status line) is 2xx.
bool reply_grants_tunnel(std::string_view first_line);

}  // namespace talv::relay
