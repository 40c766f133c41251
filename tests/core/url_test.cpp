#include "core/url.hpp"

#include <gtest/gtest.h>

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
