#include "core/url.hpp"

#include <gtest/gtest.h>

#include <span>

namespace talv::url {
namespace {

TEST(UrlStandard, AcceptsWhatBrowsersAcceptAndSerialisesLikeThem) {
  struct Case {
    std::string input, href;
  };
  const Case cases[] = {
      {"https://web.whatsapp.com", "https://web.whatsapp.com/"},
      {"HTTPS://Web.Telegram.ORG/a/", "https://web.telegram.org/a/"},
      {"  https://example.com/ \n", "https://example.com/"},
      {"\x01https://example.com", "https://example.com/"},
      {"ht\ttp://exa\nmple.com/p", "http://example.com/p"},
      {"http:example.com", "http://example.com/"},
      {"https:\\\\host\\a\\b", "https://host/a/b"},
      {"http:////host", "http://host/"},
      {"http://host:80/", "http://host/"},
      {"https://host:443", "https://host/"},
      {"http://host:8080", "http://host:8080/"},
      {"http://host:/x", "http://host/x"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://host/a b?c d#e f", "http://host/a%20b?c%20d#e%20f"},
      {"http://host/a/./b/../c", "http://host/a/c"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"socks5://proxy.example:1080", "socks5://proxy.example:1080"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"about:blank", "about:blank"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"ftp://h/", "ftp://h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_absolute(c.input);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->href, c.href);
  }
}

// Each case written from the URL Standard's basic URL parser (no base) and its serialiser.
struct HrefCase {
  std::string input, href;
};

void expect_hrefs(std::span<const HrefCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_absolute(c.input);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->href, c.href);
    // The serialisation is a fixed point: parsing it again answers it unchanged.
    auto again = parse_absolute(parsed->href);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->href, c.href);
  }
}

TEST(UrlStandard, EachComponentKeepsWhatItsOwnPercentEncodeSetLeaves) {
  const HrefCase cases[] = {
      // A "%" that starts no escape is kept everywhere, never re-encoded.
      {"http://example.com/foo%2zbar", "http://example.com/foo%2zbar"},
      {"http://example.org/test?%GH", "http://example.org/test?%GH"},
      {"http://u%zz:p%@h/%/?%#%", "http://u%zz:p%@h/%/?%#%"},
      {"sc:%zz%", "sc:%zz%"},
      {"http://h/%2F%7e", "http://h/%2F%7e"},
      // Path: space " # < > ? ^ ` { } go; | [ ] and the sub-delimiters stay.
      {"http://h/a|b[c]d^e`f{g}h\"i<j>k", "http://h/a|b[c]d%5Ee%60f%7Bg%7Dh%22i%3Cj%3Ek"},
      {"http://h/!$&'()*+,;=:@~-._", "http://h/!$&'()*+,;=:@~-._"},
      {"sc://h/a\\b|c", "sc://h/a\\b|c"},
      // Query: space " # < > go, and "'" too for a special scheme; the rest stays.
      {"http://host/?'", "http://host/?%27"},
      {"http://h/?a|b[]^`{}\\'\"<>", "http://h/?a|b[]^`{}\\%27%22%3C%3E"},
      {"sc://h?'\"`", "sc://h?'%22`"},
      {"http://h/?a?b/", "http://h/?a?b/"},
      // Fragment: space " < > ` go; "#" and | ^ { } stay.
      {"http://h/#a#b|^`{} \"<>x", "http://h/#a#b|^%60{}%20%22%3C%3Ex"},
      {"http://h/p?q#f?g#h", "http://h/p?q#f?g#h"},
      // User info: the path set and / : ; = @ [ \ ] ^ |.
      {"http://a;b=c:d;e=f@h/", "http://a%3Bb%3Dc:d%3Be%3Df@h/"},
      {"http://a[b]^|`{}:x@h/", "http://a%5Bb%5D%5E%7C%60%7B%7D:x@h/"},
      {"sc://a\\b@h", "sc://a%5Cb@h"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      // Opaque path: only C0 controls and non-ASCII go; a space stays unless the query or fragment
      // follows it.
      {"sc:a b|^`{}<>\"x", "sc:a b|^`{}<>\"x"},
      {"sc:a ?q", "sc:a%20?q"},
      {"sc:a #f", "sc:a%20#f"},
      {"sc:a  ?q", "sc:a %20?q"},
      {"mailto:Joe@Example.COM", "mailto:Joe@Example.COM"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      // Non-ASCII, C0 controls, DEL and bytes that are not UTF-8.
      {"http://h/\xC3\xA4?\xC3\xA4#\xC3\xA4", "http://h/%C3%A4?%C3%A4#%C3%A4"},
      {"sc:\xC3\xA4?\xC3\xA4#\xC3\xA4", "sc:%C3%A4?%C3%A4#%C3%A4"},
      {"http://h/a\x01" "b\x7f", "http://h/a%01b%7F"},
      {"http://h/\xFF?\xC3", "http://h/%EF%BF%BD?%EF%BF%BD"},
  };
  expect_hrefs(cases);
}

TEST(UrlStandard, HostsAsTheHostParserReadsThem) {
  const HrefCase cases[] = {
      // Every ASCII code point that is not a forbidden domain code point makes a host.
      {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
      {"sc://!\"$%&'()*+,-.;=_`{}~/", "sc://!\"$%&'()*+,-.;=_`{}~/"},
      {"http://%41.com/", "http://a.com/"},
      {"http://a..b/", "http://a..b/"},
      {"sc://H%00\xC3\xA4\x7f/", "sc://H%00%C3%A4%7F/"},
      // IPv4: decimal, octal and hexadecimal parts, fewer than four parts, a trailing dot.
      {"http://0x7F.0.0.1/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://1.16777215/", "http://1.255.255.255/"},
      {"http://1.2.65535/", "http://1.2.255.255/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://1.2.3.4../", "http://1.2.3.4../"},
      {"http://09.foo/", "http://09.foo/"},
      {"http://0xg.foo/", "http://0xg.foo/"},
      {"sc://1.2.3.256/", "sc://1.2.3.256/"},
      // IPv6: only the first longest run of two or more zero pieces is compressed.
      {"http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[0:0:1:0:0:0:0:0]/", "http://[0:0:1::]/"},
      {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[ABCD:0000:00:0::0001]/", "http://[abcd::1]/"},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[::ffff:192.168.0.1]:8080/", "http://[::ffff:c0a8:1]:8080/"},
      {"sc://[::1]:5/", "sc://[::1]:5/"},
      // UTS #46: nontransitional mapping, no hyphen or length checks.
      {"https://%e2%98%83", "https://xn--n3h/"},
      {"https://\xE2\x98\x83.net/", "https://xn--n3h.net/"},
      {"http://Fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
      {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/"},
      {"http://a\xC2\xAD" "b/", "http://ab/"},
      {"http://XN--N3H/", "http://xn--n3h/"},
      {"http://-a-.b--c/", "http://-a-.b--c/"},
      // Forbidden code points are looked for after the mapping, which can fold them away.
      {"https://<\xCC\xB8/x", "https://xn--gdh/x"},
      {"https://a>\xCC\xB8.com/", "https://xn--a-pgo.com/"},
      {"https://%3C%CC%B8/", "https://xn--gdh/"},
      {"http://" + std::string(64, 'a') + ".com/", "http://" + std::string(64, 'a') + ".com/"},
      // Windows drive letters get no rules of their own: "C|" is a path segment like any other.
      {"file:///C|/x", "file:///C|/x"},
  };
  expect_hrefs(cases);
}

TEST(UrlStandard, CredentialsPortsAndPaths) {
  const HrefCase cases[] = {
      // Empty credentials are dropped, a lone password kept.
      {"https://test:@test", "https://test@test/"},
      {"http://:@www.example.com", "http://www.example.com/"},
      {"http://@h/", "http://h/"},
      {"http://:pass@h/", "http://:pass@h/"},
      {"sc://u:@h", "sc://u@h"},
      // Ports: a scheme's default goes, leading zeros go, other schemes keep theirs.
      {"http://h:0080/", "http://h/"},
      {"http://h:000000000000000000000000000080/", "http://h/"},
      {"http://h:443/", "http://h:443/"},
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535/", "http://h:65535/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"sc://h:80/", "sc://h:80/"},
      {"sc://h:/", "sc://h/"},
      // Paths: dot segments, in any case of their escapes, and empty segments.
      {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/../../a", "http://h/a"},
      {"http://h//x", "http://h//x"},
      {"http://h/a/..%2f", "http://h/a/..%2f"},
      {"sc://h/a/../b", "sc://h/b"},
      {"sc:/a/./../b", "sc:/b"},
      {"sc:/.//x", "sc:/.//x"},
      {"sc:/..//x", "sc:/.//x"},
      {"sc://h", "sc://h"},
      {"sc:///", "sc:///"},
      {"sc://", "sc://"},
      {"sc:", "sc:"},
      {"sc://h?q", "sc://h?q"},
      {"sc://h#f", "sc://h#f"},
      // Schemes and the slashes after a special one.
      {"A+b-C.d:x", "a+b-c.d:x"},
      {"http:/\\/\\h", "http://h/"},
      {"wss:h", "wss://h/"},
      {"http://h\\a\\b?c\\d", "http://h/a/b?c\\d"},
      // file: keeps its empty host.
      {"file:?q=v", "file:///?q=v"},
      {"file:.//p", "file:////p"},
      {"file:p", "file:///p"},
      {"file:", "file:///"},
      {"file:#f", "file:///#f"},
      {"file://localhost/x", "file:///x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://h/x", "file://h/x"},
      {"file:\\\\h\\x", "file://h/x"},
      {"file:///a/../../b", "file:///b"},
      {"file://[::1]/x", "file://[::1]/x"},
  };
  expect_hrefs(cases);
}

TEST(UrlStandard, PartsOfTheParsedUrl) {
  auto u = parse_absolute("HTTP://Example.com:8080/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8080);
  EXPECT_TRUE(u->special);
  auto s = parse_absolute("socks5://h:1080");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->special);
  EXPECT_EQ(s->host, "h");
  EXPECT_EQ(s->port, 1080);
}

TEST(UrlStandard, HostAndPortOfEachKindOfUrl) {
  struct Case {
    std::string input, scheme, host;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"http://[0:0::1]:81/", "http", "[::1]", 81},
      {"SOCKS5://User:Pw@Proxy.Example:1080", "socks5", "Proxy.Example", 1080},
      {"socks5://h:0", "socks5", "h", 0},
      {"https://0x7f.1:443/", "https", "127.0.0.1", std::nullopt},
      {"sc:opaque", "sc", "", std::nullopt},
      {"file://localhost/x", "file", "", std::nullopt},
      {"https://\xE2\x98\x83", "https", "xn--n3h", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = parse_absolute(c.input);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
  }
}

TEST(UrlStandard, RefusesWhatTheStandardRefuses) {
  struct Case {
    std::string input;
    std::string_view error;
  };
  const Case cases[] = {
      {"", relative_url_error},
      {"example.com", relative_url_error},
      {"web.whatsapp.com/path", relative_url_error},
      {"1http://x", relative_url_error},
      {"http://", empty_host_error},
      {"https://:443/", empty_host_error},
      {"http://user@/", empty_host_error},
      {"http://host:65536/", invalid_port_error},
      {"http://host:12a/", invalid_port_error},
      {"http://host:-1/", invalid_port_error},
      {"http://ho st/", invalid_domain_character_error},
      {"http://ho<st/", invalid_domain_character_error},
      {"http://ho%25st/", invalid_domain_character_error},
      {"http://1.2.3.256/", invalid_ipv4_error},
      {"http://1.2.3.4.5/", invalid_ipv4_error},
      {"http://[::1/", invalid_ipv6_error},
      {"http://[zz::1]/", invalid_ipv6_error},
      {"socks5://bad host:1080", invalid_domain_character_error},
      {"http://proxy:99999", invalid_port_error},
      // An IPv4 part that overflows fails the address, it does not make the host a domain.
      {"http://foo.0XFfFfFfFfFfFfFfFfFfAcE123", invalid_ipv4_error},
      {"http://4294967296/", invalid_ipv4_error},
      {"http://0x100000000/", invalid_ipv4_error},
      {"http://1.16777216/", invalid_ipv4_error},
      {"http://256.0.0.1/", invalid_ipv4_error},
      {"http://1.2.3.09/", invalid_ipv4_error},
      {"http://foo.09/", invalid_ipv4_error},
      {"http://foo.0x/", invalid_ipv4_error},
      {"http://1..2/", invalid_ipv4_error},
      // Forbidden host code points in both kinds of host; the domain ones in a special host only.
      {"http://a^b/", invalid_domain_character_error},
      {"http://a|b/", invalid_domain_character_error},
      {"http://a>b/", invalid_domain_character_error},
      {"http://a]b/", invalid_domain_character_error},
      {"http://a%b/", invalid_domain_character_error},
      {"http://a%00b/", invalid_domain_character_error},
      {"http://a%20b/", invalid_domain_character_error},
      {"http://a\x7f" "b/", invalid_domain_character_error},
      {"http://\xEF\xBC\x85" "41.com/", invalid_domain_character_error},
      {"sc://a^b/", invalid_domain_character_error},
      {"sc://a|b/", invalid_domain_character_error},
      {"sc://a<b/", invalid_domain_character_error},
      {"sc://h\\a", invalid_domain_character_error},
      {"file://u@h/", invalid_domain_character_error},
      {"file://h:80/", invalid_domain_character_error},
      // UTS #46 failures: a joiner out of context, a mixed-direction label, bad Punycode, U+FFFD.
      {"http://a\xE2\x80\x8D" "b/", invalid_idn_error},
      {"http://a\xD7\x90/", invalid_idn_error},
      {"http://xn--999999999999999/", invalid_idn_error},
      {"http://%ff/", invalid_idn_error},
      // IPv6 forms the parser refuses.
      {"http://[1:2:3:4:5:6:7:8:9]/", invalid_ipv6_error},
      {"http://[1::2::3]/", invalid_ipv6_error},
      {"http://[:1]/", invalid_ipv6_error},
      {"http://[1:]/", invalid_ipv6_error},
      {"http://[12345::]/", invalid_ipv6_error},
      {"http://[::1.2.3]/", invalid_ipv6_error},
      {"http://[::01.2.3.4]/", invalid_ipv6_error},
      {"http://[::1.2.3.256]/", invalid_ipv6_error},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", invalid_ipv6_error},
      {"http://[%3A%3A1]/", invalid_ipv6_error},
      {"http://[::1]x/", invalid_ipv6_error},
      {"sc://[::g]/", invalid_ipv6_error},
      // A host-less URL with user info or a port, and ports that are not a number in range.
      {"sc://@/", empty_host_error},
      {"sc://:12/", empty_host_error},
      {"sc://u:p@/", empty_host_error},
      {"sc://u@:1", empty_host_error},
      {"HTTPS:", empty_host_error},
      {"http:/?q", empty_host_error},
      {"http://h:1:2/", invalid_port_error},
      {"http://h: 1/", invalid_port_error},
      {"sc://h:x", invalid_port_error},
      {"http://h:99999999999999999999/", invalid_port_error},
      {"a b:x", relative_url_error},
      {":x", relative_url_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_absolute(c.input);
    ASSERT_FALSE(parsed) << parsed->href;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(UrlStandard, LongHostsAndInputsDoNotBreakIt) {
  EXPECT_TRUE(parse_absolute("http://" + std::string(5000, 'a') + ":8080"));
  EXPECT_FALSE(parse_absolute("http://" + std::string(2500, 'a') + " " + std::string(2500, 'b')));
  EXPECT_TRUE(parse_absolute("https://h/" + std::string(1 << 20, 'x')));
}

}  // namespace
}  // namespace talv::url
