#include "commands/relay/http_connect.hpp"

#include <gtest/gtest.h>

#include "commands/relay/http_connect_codec.hpp"
#include "relay_test_kit.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

const std::string established(connect_established);

struct HttpRelayTest : ::testing::Test {
  Runtime runtime;
  asio::io_context io;
};

TEST_F(HttpRelayTest, TunnelCarriesBytesThatCameWithEitherHead) {
  std::string upstream_saw;
  ScriptedPeer upstream([&](tcp::socket& s) {
    upstream_saw = receive_head(s);
    send(s, "HTTP/1.0 200 OK\r\nVia: test\r\n\r\nfrom-upstream");
    upstream_saw += receive_all(s);  // until the relay passes on the web view's half-close
  });
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at(upstream.port(), "Aladdin", "open sesame"));
  send(run.client, "connect target.test:8443 HTTP/1.1\r\nHost: target.test\r\n\r\nfrom-client");
  EXPECT_EQ(receive(run.client, established.size() + 13), established + "from-upstream");
  run.client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receive_all(run.client), "");
  upstream.finish();
  EXPECT_TRUE(run.outcome().has_value());
  EXPECT_EQ(upstream_saw,
            "CONNECT target.test:8443 HTTP/1.1\r\n"
            "Host: target.test:8443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "\r\n"
            "from-client");
}

TEST_F(HttpRelayTest, HalfCloseFromTheWebViewLetsTheUpstreamFinish) {
  ScriptedPeer upstream([&](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(receive_all(s), "question");  // the web view's end of stream arrives as ours
    send(s, "late answer");
  });
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at(upstream.port()));
  send(run.client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(receive(run.client, established.size()), established);
  send(run.client, "question");
  run.client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receive_all(run.client), "late answer");
  upstream.finish();
  EXPECT_TRUE(run.outcome().has_value());
}

TEST_F(HttpRelayTest, AResetInTheTunnelIsTheHandlersError) {
  ScriptedPeer upstream([&](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(receive(s, 4), "ping");
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();  // a reset (a socket's destructor would turn the linger off again and close with a FIN)
  });
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at(upstream.port()));
  send(run.client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(run.client, established.size()), established);
  send(run.client, "ping");
  upstream.finish();
  EXPECT_EQ(receive_all(run.client), "");
  // The other direction ends by being cancelled; its abort is not the error.
  EXPECT_EQ(run.outcome().error(), "Connection reset by peer");
}

TEST_F(HttpRelayTest, MissingCredentialsStillSendTheHeader) {
  std::string upstream_saw;
  ScriptedPeer upstream([&](tcp::socket& s) { upstream_saw = receive_head(s); });
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at(upstream.port(), std::nullopt, std::nullopt));
  send(run.client, "CONNECT\r\n\r\n");
  EXPECT_EQ(receive_all(run.client), "");
  upstream.finish();
  EXPECT_EQ(run.outcome().error(), "上游代理断开");
  EXPECT_EQ(upstream_saw,
            "CONNECT :443 HTTP/1.1\r\nHost: :443\r\nProxy-Authorization: Basic Og==\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
}

// Raw exchanges against a scripted upstream: what the web view sends, how the upstream answers,
// the error text, and that the web view never gets an HTTP answer from the relay.
struct Exchange {
  const char* name;
  std::string request;
  std::string upstream_reply;  // empty: the upstream closes after reading the request
  std::string error;
  bool upstream_contacted;
};

TEST_F(HttpRelayTest, FailuresCloseWithoutAnswerAndGiveTheirText) {
  const std::string long_header = "CONNECT a.test:1 HTTP/1.1\r\nX: " + std::string(16500, 'x') + "\r\n\r\n";
  const Exchange cases[] = {
      {"plain proxy request", "GET http://a.test/ HTTP/1.1\r\n\r\n", "", "仅支持 CONNECT，收到: GET", false},
      {"blank request line", "\r\n\r\n", "", "仅支持 CONNECT，收到: ", false},
      {"status 200 hidden in a 407", "CONNECT a.test:1 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 407 Proxy Authentication Required 200\r\n\r\n",
       "上游 CONNECT 被拒绝: HTTP/1.1 407 Proxy Authentication Required 200", true},
      {"refused", "CONNECT a.test:1 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n",
       "上游 CONNECT 被拒绝: HTTP/1.1 403 Forbidden", true},
      {"refused with escapes in a long status line", "CONNECT a.test:1 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 403 \x1b[2J\x07" + std::string(15000, 'x') + "\r\n\r\n",
       "上游 CONNECT 被拒绝: HTTP/1.1 403 \\u001b[2J\\u0007" + std::string(200 - 18, 'x') + "…", true},
      {"upstream closes mid-reply", "CONNECT a.test:1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "上游代理断开", true},
      {"upstream closes at once", "CONNECT a.test:1 HTTP/1.1\r\n\r\n", "", "上游代理断开", true},
      {"endless upstream reply", "CONNECT a.test:1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n" + std::string(17000, 'h'),
       "上游 CONNECT 响应过长", true},
      {"head of 16385 bytes", std::string(16385, 'c'), "", "CONNECT 头过长", false},
      {"head of 16384 bytes, then end", std::string(16384, 'c'), "", "客户端断开", false},
      {"terminator in the read that crosses the limit", long_header, "", "上游代理断开", true},
      {"nothing at all", "", "", "客户端断开", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer upstream([&](tcp::socket& s) {
      receive_head(s);
      send(s, c.upstream_reply);
    });
    auto run = start_handler(runtime, io, handle_http_connect, proxy_at(upstream.port()));
    send(run.client, c.request);
    boost::system::error_code ignored;
    run.client.shutdown(tcp::socket::shutdown_send, ignored);
    EXPECT_EQ(receive_all(run.client), "");
    EXPECT_EQ(run.outcome().error(), c.error);
    upstream.finish();
    EXPECT_EQ(upstream.accepted() == 1, c.upstream_contacted);
  }
}

TEST_F(HttpRelayTest, RequestSplitIntoSingleBytesIsServed) {
  ScriptedPeer upstream([&](tcp::socket& s) {
    EXPECT_EQ(receive_head(s).substr(0, 35), "CONNECT [2001:db8::1]:8080 HTTP/1.1");
    send(s, "HTTP/1.1 200 OK\r\n");
    send(s, "\r\n");
  });
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at(upstream.port()));
  for (char c : std::string("CONNECT [2001:db8::1]:8080 HTTP/1.1\r\n\r\n")) {
    send(run.client, std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(receive(run.client, established.size()), established);
  run.client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receive_all(run.client), "");
  EXPECT_TRUE(run.outcome().has_value());
}

TEST_F(HttpRelayTest, UnreachableUpstreamGivesTheSystemText) {
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at(closed_port()));
  send(run.client, "CONNECT a.test:1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(receive_all(run.client), "");
  EXPECT_EQ(run.outcome().error(), "连接远程 HTTP 代理失败: Connection refused");
}

}  // namespace
}  // namespace talv::relay
