#pragma once
// The SOCKS5 messages of the relay (RFC 1928 towards the web view, RFC 1929 towards the node),
// built and read as plain bytes so they can be tested without sockets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talv::relay {

inline constexpr std::uint8_t socks_version = 0x05;
inline constexpr std::uint8_t socks_cmd_connect = 0x01;
inline constexpr std::uint8_t atyp_ipv4 = 0x01;
inline constexpr std::uint8_t atyp_domain = 0x03;
inline constexpr std::uint8_t atyp_ipv6 = 0x04;
inline constexpr std::uint8_t method_user_password = 0x02;

inline constexpr std::uint8_t rep_succeeded = 0x00;
inline constexpr std::uint8_t rep_not_allowed = 0x02;
inline constexpr std::uint8_t rep_host_unreachable = 0x05;  // the relay's code for "node unreachable or refused"
inline constexpr std::uint8_t rep_command_not_supported = 0x07;

inline constexpr std::array<std::uint8_t, 2> method_answer_no_auth{0x05, 0x00};
inline constexpr std::array<std::uint8_t, 4> node_greeting{0x05, 0x02, 0x00, 0x02};

inline constexpr std::string_view credentials_too_long_text = "代理用户名或密码超过 255 字节，无法进行 SOCKS5 认证";

// A target as the web view sent it: address bytes without the domain's length byte.
struct SocksTarget {
  std::uint8_t atyp = atyp_ipv4;
  std::vector<std::uint8_t> address;
  std::uint16_t port = 0;
};

// Always 10 bytes: 05 REP 00 01, BND.ADDR 0.0.0.0, BND.PORT 0.
std::array<std::uint8_t, 10> socks_reply(std::uint8_t rep);

// Address bytes that follow ATYP for 01 and 04; none for 03 (its length byte says) and unknown types.
std::optional<std::size_t> fixed_address_length(std::uint8_t atyp);

// Bytes of BND.ADDR + BND.PORT to skip after the node's 4-byte reply head; for 03 after its length byte.
std::optional<std::size_t> bound_address_rest(std::uint8_t atyp, std::uint8_t domain_length);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Appends ATYP, the address (with its length byte for a domain name) and the big-endian port.
void push_socks_address(std::vector<std::uint8_t>& message, const SocksTarget& target);

std::vector<std::uint8_t> encode_node_request(const SocksTarget& target);

// 01 ULEN UNAME PLEN PASSWD; a part that one length byte cannot describe fails instead.
Result<std::vector<std::uint8_t>> encode_user_password(std::string_view username, std::string_view password);

}  // namespace talv::relay
