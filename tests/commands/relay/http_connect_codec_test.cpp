#include "commands/relay/http_connect_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talv::relay {
namespace {

// Feeds the bytes in the given chunk sizes, the way a socket may deliver them.
HeadScan feed_in_chunks(const std::string& bytes, std::size_t chunk, std::string& buffer) {
  HeadScan scan;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    buffer.append(bytes.substr(at, chunk));
    scan = scan_head(buffer);
    if (scan.state != HeadState::incomplete) return scan;
  }
  return scan;
}

TEST(HttpConnectHead, TerminatorIsFoundWhateverTheSplit) {
  const std::string head = "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, head.size()}) {
    std::string buffer;
    const auto scan = feed_in_chunks(head, chunk, buffer);
    ASSERT_EQ(scan.state, HeadState::complete) << "chunk " << chunk;
    EXPECT_EQ(scan.end, head.size());
  }
}

TEST(HttpConnectHead, BytesAfterTheTerminatorStayOutsideTheHead) {
  const std::string buffer = "CONNECT a:1 HTTP/1.1\r\n\r\n\x16\x03\x01tls";
  const auto scan = scan_head(buffer);
  ASSERT_EQ(scan.state, HeadState::complete);
  EXPECT_EQ(buffer.substr(scan.end), "\x16\x03\x01tls");
}

TEST(HttpConnectHead, LimitIsCheckedAfterTheTerminator) {
  EXPECT_EQ(scan_head(std::string(16384, 'a')).state, HeadState::incomplete);
  EXPECT_EQ(scan_head(std::string(16385, 'a')).state, HeadState::too_long);
  // The read that crosses the limit brings the terminator: accepted.
  EXPECT_EQ(scan_head(std::string(16500, 'a') + "\r\n\r\n").state, HeadState::complete);
  EXPECT_EQ(scan_head("\r\n\r").state, HeadState::incomplete);
}

TEST(HttpConnectHead, FirstLineDropsOneCarriageReturnAndRepairsUtf8) {
  EXPECT_EQ(head_first_line("CONNECT a:1 HTTP/1.1\r\nHost: a\r\n\r\n"), "CONNECT a:1 HTTP/1.1");
  EXPECT_EQ(head_first_line("HTTP/1.0 200 OK\n\n"), "HTTP/1.0 200 OK");
  EXPECT_EQ(head_first_line("A\r\r\n"), "A\r");
  EXPECT_EQ(head_first_line("X \xff\xfe Y\r\n\r\n"), "X \xEF\xBF\xBD\xEF\xBF\xBD Y");
}

struct RequestCase {
  const char* line;
  const char* method;
  const char* host;
  std::uint16_t port;
};

TEST(HttpConnectRequest, TargetAndPortRules) {
  const RequestCase cases[] = {
      {"CONNECT example.test:8443 HTTP/1.1", "CONNECT", "example.test", 8443},
      {"connect example.test HTTP/1.1", "connect", "example.test", 443},
      {"CONNECT example.test:https HTTP/1.1", "CONNECT", "example.test", 443},
      {"CONNECT example.test:65536 HTTP/1.1", "CONNECT", "example.test", 443},
      {"CONNECT example.test: HTTP/1.1", "CONNECT", "example.test", 443},
      {"CONNECT example.test:+80 HTTP/1.1", "CONNECT", "example.test", 80},
      {"CONNECT example.test:0 HTTP/1.1", "CONNECT", "example.test", 0},
      {"CONNECT example.test:-1 HTTP/1.1", "CONNECT", "example.test", 443},
      {"CONNECT example.test:+ HTTP/1.1", "CONNECT", "example.test", 443},
      {"CONNECT [2001:db8::1]:8080 HTTP/1.1", "CONNECT", "[2001:db8::1]", 8080},
      {"CONNECT", "CONNECT", "", 443},
      {"", "", "", 443},
      {"  CONNECT \t a.test:99   HTTP/1.1  ", "CONNECT", "a.test", 99},
      {"CONNECT\xE3\x80\x80" "a.test:5", "CONNECT", "a.test", 5},  // ideographic space separates words too
  };
  for (const auto& c : cases) {
    const auto request = parse_connect_request(c.line);
    EXPECT_EQ(request.method, c.method) << c.line;
    EXPECT_EQ(request.host, c.host) << c.line;
    EXPECT_EQ(request.port, c.port) << c.line;
  }
}

TEST(HttpConnectRequest, MethodIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(is_connect_method("CONNECT"));
  EXPECT_TRUE(is_connect_method("connect"));
  EXPECT_TRUE(is_connect_method("Connect"));
  EXPECT_FALSE(is_connect_method("GET"));
  EXPECT_FALSE(is_connect_method("CONNECTX"));
  EXPECT_FALSE(is_connect_method(""));
}

TEST(HttpConnectCredentials, StandardBase64WithPadding) {
  EXPECT_EQ(encode_basic_credentials("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(encode_basic_credentials("", ""), "Og==");
  EXPECT_EQ(encode_basic_credentials("a:b", " c "), "YTpiOiBjIA==");
  EXPECT_EQ(encode_basic_credentials("\xfb\xff", "?"), "+/86Pw==");  // "+" and "/" of the standard alphabet
  const std::string long_user(200, 'u');
  EXPECT_EQ(encode_basic_credentials(long_user, "p").find('\n'), std::string::npos);
}

TEST(HttpConnectUpstreamRequest, ExactBytes) {
  EXPECT_EQ(build_upstream_connect("[::1]", 8080, "Og=="),
            "CONNECT [::1]:8080 HTTP/1.1\r\n"
            "Host: [::1]:8080\r\n"
            "Proxy-Authorization: Basic Og==\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "\r\n");
  EXPECT_EQ(build_upstream_connect("", 443, "Og==").substr(0, 22), "CONNECT :443 HTTP/1.1\r");
}

TEST(HttpConnectReply, GrantedOnlyByA2xxStatusCode) {
  const std::pair<const char*, bool> cases[] = {
      {"HTTP/1.1 200 Connection established", true},
      {"HTTP/1.0 200 OK", true},
      {"HTTP/1.1 204 No Content", true},
      {"HTTP/1.1 407 Proxy Authentication Required 200", false},
      {"HTTP/1.1 403 Forbidden (code 200)", false},
      {"HTTP/1.1 2000 Odd", false},
      {"HTTP/1.1 20 Odd", false},
      {"HTTP/1.1 2x0 Odd", false},
      {"200", false},
      {"", false},
  };
  for (const auto& [line, granted] : cases) EXPECT_EQ(reply_grants_tunnel(line), granted) << line;
}

}  // namespace
}  // namespace talv::relay
