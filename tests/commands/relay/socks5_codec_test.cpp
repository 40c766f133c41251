/*
 * Checks the SOCKS5 byte helpers on their own, with no sockets. It covers the fixed ten-byte
 * reply, the CONNECT request sent to the node for each address type, and the RFC 1929
 * user/password message with its one-byte length limit. It also covers the address-length lookups
 * used while parsing, and the UTF-8 check on domain names.
 */
#include "commands/relay/socks5_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talv::relay {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Socks5Codec, ReplyIsAlwaysTenBytes) {
  const auto reply = socks_reply(0x07);
  // The layout is version 5, the rep code, a reserved 0, address type 1 (IPv4), four zero address
  // bytes and two zero port bytes; only byte 1 follows the argument.
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), (Bytes{5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(socks_reply(0x00)[1], 0x00);
}

TEST(Socks5Codec, NodeRequestCarriesTheTargetAsSent) {
  const std::string name = "example.org";
  SocksTarget domain{atyp_domain, Bytes(name.begin(), name.end()), 443};
  // The header is version 5, command 1 (CONNECT), reserved 0, type 3 (domain), then a length byte
  // of 11 for the eleven characters of "example.org". The name follows unresolved, then port 443
  // high byte first as 0x01 0xBB.
  Bytes expected{5, 1, 0, 3, 11};
  expected.insert(expected.end(), name.begin(), name.end());
  expected.insert(expected.end(), {0x01, 0xBB});
  EXPECT_EQ(encode_node_request(domain), expected);

  // Port 0x1F90 is written high byte first as 0x1F then 0x90, after the four IPv4 bytes.
  EXPECT_EQ(encode_node_request({atyp_ipv4, {127, 0, 0, 1}, 0x1F90}), (Bytes{5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}));

  SocksTarget v6{atyp_ipv6, Bytes(16, 0), 1};
  v6.address[15] = 1;
  const auto v6_request = encode_node_request(v6);
  // The size is 3 header bytes, the type byte, 16 address bytes and 2 port bytes, so 22. Index 19
  // is the last address byte (3 + 1 + 15), which the test set to 1.
  ASSERT_EQ(v6_request.size(), 3u + 1 + 16 + 2);
  EXPECT_EQ(v6_request[3], 4);
  EXPECT_EQ(v6_request[19], 1);

  // An empty domain still gets its length byte of 0, followed directly by the port 0, 80.
  EXPECT_EQ(encode_node_request({atyp_domain, {}, 80}), (Bytes{5, 1, 0, 3, 0, 0, 80}));
}

TEST(Socks5Codec, UserPasswordSubnegotiation) {
  // The layout is sub-negotiation version 1, user length, user bytes, password length, password
  // bytes; empty fields give zero lengths.
  EXPECT_EQ(encode_user_password("", "").value(), (Bytes{1, 0, 0}));
  EXPECT_EQ(encode_user_password("ab", "c").value(), (Bytes{1, 2, 'a', 'b', 1, 'c'}));
  const std::string max(255, 'x');
  // 255 is the largest length a single byte holds, so both fields at 255 encode to 513 bytes; 256
  // in either field is refused.
  EXPECT_EQ(encode_user_password(max, max).value().size(), 3u + 255 + 255);
  const std::string over(256, 'x');
  EXPECT_EQ(encode_user_password(over, "p").error(), credentials_too_long_text);
  EXPECT_EQ(encode_user_password("u", over).error(), credentials_too_long_text);
}

TEST(Socks5Codec, AddressLengths) {
  // Only IPv4 (1) and IPv6 (4) have a fixed length; a domain (3) and unknown types return an empty
  // optional.
  EXPECT_EQ(fixed_address_length(1), 4u);
  EXPECT_EQ(fixed_address_length(4), 16u);
  EXPECT_FALSE(fixed_address_length(3));
  EXPECT_FALSE(fixed_address_length(0x7F));
  // The second argument is the byte after the type, which counts only for a domain. IPv4 gives 4 +
  // 2 port bytes = 6 and IPv6 gives 16 + 2 = 18. For a domain it is the name length + 2, so 0 → 2
  // and 255 → 257; type 2 is unknown and yields nothing.
  EXPECT_EQ(bound_address_rest(1, 0), 6u);
  EXPECT_EQ(bound_address_rest(4, 0), 18u);
  EXPECT_EQ(bound_address_rest(3, 0), 2u);
  EXPECT_EQ(bound_address_rest(3, 255), 257u);
  EXPECT_FALSE(bound_address_rest(2, 0));
}

TEST(Socks5Codec, DomainUtf8Check) {
  const auto check = [](std::string s) { return is_valid_utf8(Bytes(s.begin(), s.end())); };
  EXPECT_TRUE(check(""));
  EXPECT_TRUE(check("example.org"));
  EXPECT_TRUE(check("\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95"));
  EXPECT_FALSE(check("\xff"));
  EXPECT_FALSE(check("\xC0\x80"));          // overlong NUL
  EXPECT_FALSE(check("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(check("abc\xE4\xBE"));       // cut short
  EXPECT_FALSE(check(std::string(255, '\xfe')));
}

}  // namespace
}  // namespace talv::relay
