/*
 * Builds and measures SOCKS5 messages as plain byte arrays and vectors: the ten-byte reply to the
 * web view, the number of address bytes to read or skip after an ATYP byte, and the CONNECT
 * request and user-password sub-negotiation sent to the node.
 */
#include "commands/relay/socks5_codec.hpp"

#include <unicode/utf8.h>

namespace talv::relay {

std::array<std::uint8_t, 10> socks_reply(std::uint8_t rep) { return {0x05, rep, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }

std::optional<std::size_t> fixed_address_length(std::uint8_t atyp) {
  if (atyp == atyp_ipv4) return 4;
  if (atyp == atyp_ipv6) return 16;
  return std::nullopt;
}

std::optional<std::size_t> bound_address_rest(std::uint8_t atyp, std::uint8_t domain_length) {
  if (atyp == atyp_ipv4) return 6;
  if (atyp == atyp_ipv6) return 18;
  // A domain needs its length byte's value plus two port bytes, so a domain length of 11 gives 13
  // bytes to skip.
  if (atyp == atyp_domain) return std::size_t{domain_length} + 2;
  return std::nullopt;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  const auto* s = bytes.data();
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past one code point and sets c negative for an ill-formed sequence, so one
    // bad byte anywhere fails the whole span; an empty span counts as valid.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

void push_socks_address(std::vector<std::uint8_t>& message, const SocksTarget& target) {
  message.push_back(target.atyp);
  if (target.atyp == atyp_domain) message.push_back(static_cast<std::uint8_t>(target.address.size()));
  message.insert(message.end(), target.address.begin(), target.address.end());
  // High byte first, so port 443 (0x01BB) goes out as 01 BB.
  message.push_back(static_cast<std::uint8_t>(target.port >> 8));
  message.push_back(static_cast<std::uint8_t>(target.port & 0xff));
}

std::vector<std::uint8_t> encode_node_request(const SocksTarget& target) {
  std::vector<std::uint8_t> message{0x05, socks_cmd_connect, 0x00};
  push_socks_address(message, target);
  return message;
}

Result<std::vector<std::uint8_t>> encode_user_password(std::string_view username, std::string_view password) {
  // Each length must fit one byte. For example, "ab" and "xyz" encode as 01 02 a b 03 x y z, which
  // is eight bytes, matching the reserve of 3 plus both sizes.
  if (username.size() > 255 || password.size() > 255) return fail(std::string(credentials_too_long_text));
  std::vector<std::uint8_t> message;
  message.reserve(3 + username.size() + password.size());
  message.push_back(0x01);
  message.push_back(static_cast<std::uint8_t>(username.size()));
  message.insert(message.end(), username.begin(), username.end());
  message.push_back(static_cast<std::uint8_t>(password.size()));
  message.insert(message.end(), password.begin(), password.end());
  return message;
}

}  // namespace talv::relay
