/*
 * Runs handle_socks5_client end to end, with a test socket as the web view and a ScriptedPeer as
 * the upstream node. The node follows a NodeScript step by step, stops at the first answer that is
 * not success, and records what it received in a NodeLog. The relay answers the web view's method
 * choice itself, then dials the node and authenticates with RFC 1929. It forwards the CONNECT
 * unchanged and tunnels bytes. Each test checks the exact bytes both sides saw, the error text
 * from outcome(), and whether the node was dialed at all.
 */
#include "commands/relay/socks5.hpp"

#include <gtest/gtest.h>

#include "commands/relay/socks5_codec.hpp"
#include "relay_test_kit.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

// The method answer the relay sends the web view: version 5, method 00.
const std::string method_no_auth = bytes({5, 0});
// A success reply carrying a zeroed IPv4 bound address; reply_with builds the same shape with
// another rep code.
const std::string reply_ok = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
std::string reply_with(int rep) { return bytes({5, rep, 0, 1, 0, 0, 0, 0, 0, 0}); }

// The node's side of RFC 1929: the whole sub-negotiation as received.
std::string receive_subnegotiation(tcp::socket& s) {
  // The first two bytes are the version and the user-name length; a short read returns what
  // arrived so the log shows the partial message.
  std::string message = receive(s, 2);
  if (message.size() < 2) return message;
  // Going through unsigned char keeps lengths 128–255 from turning negative.
  message += receive(s, static_cast<unsigned char>(message[1]));
  const std::string plen = receive(s, 1);
  message += plen;
  // A missing password-length byte means the relay closed, so there is nothing more to read.
  if (!plen.empty()) message += receive(s, static_cast<unsigned char>(plen[0]));
  return message;
}

// What a node saw and how it answered, step by step.
struct NodeScript {
  // By default the node chooses method 02, accepts the credentials (status 1, 0), reports CONNECT
  // success with an IPv4 bound address, and then echoes the tunnel.
  std::string method = bytes({5, 2});
  std::string status = bytes({1, 0});
  std::string connect_reply = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90});
  // When set, the node reads the tunnel to end of stream and answers "echo:" plus what it read.
  bool echo_after = true;
};

struct NodeLog {
  std::string greeting, subnegotiation, request, tunnel;
};

// The lambda keeps references to script and log, so both must outlive the ScriptedPeer until
// finish() returns. Each early return stops the node where the relay is not meant to send anything
// more.
std::function<void(tcp::socket&)> node(const NodeScript& script, NodeLog& log, std::size_t request_size) {
  return [&script, &log, request_size](tcp::socket& s) {
    // Four bytes: version 5, two methods, 00 and 02, as the tests expect in log.greeting.
    log.greeting = receive(s, 4);
    send(s, script.method);
    if (script.method != bytes({5, 2})) return;
    log.subnegotiation = receive_subnegotiation(s);
    send(s, script.status);
    if (script.status != bytes({1, 0})) return;
    // The caller passes the request size because it depends on the address type of the request.
    log.request = receive(s, request_size);
    send(s, script.connect_reply);
    if (!script.echo_after) return;
    log.tunnel = receive_all(s);
    send(s, "echo:" + log.tunnel);
  };
}

struct Socks5RelayTest : ::testing::Test {
  // Runtime runs the relay handler; io only hosts the test's own client sockets.
  Runtime runtime;
  asio::io_context io;
};

// The node must receive this CONNECT to example.org:443 byte for byte, with the domain never
// resolved by the relay.
const std::string domain_request = bytes({5, 1, 0, 3, 11}) + "example.org" + bytes({0x01, 0xBB});

TEST_F(Socks5RelayTest, DomainTargetReachesTheNodeUnresolvedWhateverTheReadSplit) {
  // A greeting offering the single method 02, followed by the domain request.
  const std::string web_view_bytes = bytes({5, 1, 2}) + domain_request;
  // The client writes in chunks of 1 byte, 3 bytes and all at once. The 1 ms pauses make the
  // relay's reads end at chunk boundaries, so parsing must not assume a whole message per read.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, web_view_bytes.size()}) {
    SCOPED_TRACE(chunk);
    NodeScript script;
    NodeLog log;
    ScriptedPeer upstream(node(script, log, domain_request.size()));
    auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(upstream.port(), "ab", "c", "socks5"));
    for (std::size_t at = 0; at < web_view_bytes.size(); at += chunk) {
      send(run.client, web_view_bytes.substr(at, chunk));
      if (chunk < web_view_bytes.size()) std::this_thread::sleep_for(1ms);
    }
    // Two bytes of method answer plus the ten-byte reply, which is the relay's own success reply
    // rather than the node's.
    EXPECT_EQ(receive(run.client, 2 + 10), method_no_auth + reply_ok);  // only method 02 offered: still 05 00
    send(run.client, "ping");
    // Closing the send side lets the node's receive_all end, so it echoes and closes, which ends
    // the client's receive_all.
    run.client.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(receive_all(run.client), "echo:ping");
    upstream.finish();
    // A value in outcome() means the handler finished without an error.
    EXPECT_TRUE(run.outcome().has_value());
    EXPECT_EQ(log.greeting, bytes({5, 2, 0, 2}));
    EXPECT_EQ(log.subnegotiation, bytes({1, 2, 'a', 'b', 1, 'c'}));
    EXPECT_EQ(log.request, domain_request);
  }
}

TEST_F(Socks5RelayTest, NodeReplyAddressesAreSkippedExactly) {
  // Each node reply carries a bound address of a different length. The relay must consume exactly
  // type, address and port, so "tunnel-first" arrives intact as the first tunnel bytes. For
  // example, a zero-length domain leaves just the two port bytes after its length byte.
  const std::pair<const char*, std::string> replies[] = {
      {"domain of length 0", bytes({5, 0, 0, 3, 0, 0x12, 0x34})},
      {"domain", bytes({5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 1})},
      {"ipv6", bytes({5, 0, 0, 4}) + std::string(16, '\1') + bytes({0, 1})},
  };
  const std::string request = bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    NodeScript script;
    script.connect_reply = reply + "tunnel-first";
    NodeLog log;
    ScriptedPeer upstream(node(script, log, request.size()));
    auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(upstream.port(), "", "", "socks5"));
    send(run.client, bytes({5, 1, 0}) + request);
    // 2 + 10 + 12 bytes: the web view always gets the zeroed reply, whatever bound address the
    // node named, then the 12 bytes of "tunnel-first".
    EXPECT_EQ(receive(run.client, 2 + 10 + 12), method_no_auth + reply_ok + "tunnel-first");
    run.client.shutdown(tcp::socket::shutdown_send);
    // The client sent nothing into the tunnel, so the node's echo is the bare prefix.
    EXPECT_EQ(receive_all(run.client), "echo:");
    upstream.finish();
    // Empty credentials still go through the sub-negotiation, as version 1 with two zero lengths.
    EXPECT_EQ(log.subnegotiation, bytes({1, 0, 0}));  // no user name, no password
  }
}

// A case lists the bytes the web view sends, the node's script, the bytes expected after the 05 00
// method answer, the error from outcome(), and whether the node was dialed.
struct Refusal {
  const char* name;
  std::string web_view_bytes;
  NodeScript script;
  std::string web_view_sees;  // after the method answer
  std::string error;
  bool node_contacted;
};

TEST_F(Socks5RelayTest, RefusalsGiveTheirReplyCodeAndText) {
  // A greeting offering only method 00.
  const std::string greeting = bytes({5, 1, 0});
  const std::string ipv4_request = bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
  NodeScript no_auth_node;
  no_auth_node.method = bytes({5, 0});
  NodeScript wrong_password_node;
  wrong_password_node.status = bytes({1, 1});
  NodeScript unreachable_target;
  unreachable_target.connect_reply = bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0});
  unreachable_target.echo_after = false;
  NodeScript odd_bound_type;
  // Type 9 is not an address type the relay knows.
  odd_bound_type.connect_reply = bytes({5, 0, 0, 9, 0, 0});
  odd_bound_type.echo_after = false;
  NodeScript short_reply;
  // The node sends two bytes of its reply and then ends, since echo_after is off.
  short_reply.connect_reply = bytes({5, 0});
  short_reply.echo_after = false;
  NodeScript short_bound;
  // Type 1 (IPv4) with only two of the four address bytes before the node closes.
  short_bound.connect_reply = bytes({5, 0, 0, 1, 1, 2});
  short_bound.echo_after = false;
  // The name has the maximum length byte of 255, and every byte of it is invalid UTF-8.
  const std::string invalid_name = bytes({5, 1, 0, 3, 255}) + std::string(255, '\xff') + bytes({0, 80});

  // Faults in the web view's bytes stop the relay before it dials the node. Only BIND and UDP
  // ASSOCIATE get a reply (rep 7), while parse failures close without one. Node-side failures
  // answer rep 2 for authentication trouble and rep 5 for a refused connect. A malformed node
  // reply gets no reply at all.
  const Refusal cases[] = {
      {"bind", greeting + bytes({5, 2, 0, 1}), {}, reply_with(7), "不支持的 SOCKS 命令", false},
      {"udp associate", greeting + bytes({5, 3, 0, 1}), {}, reply_with(7), "不支持的 SOCKS 命令", false},
      {"address type 0x7F", greeting + bytes({5, 1, 0, 0x7F, 1, 2, 3, 4}), {}, "", "不支持的地址类型: 127", false},
      {"255 bytes of invalid UTF-8", greeting + invalid_name, {}, "", "域名字节非 UTF-8", false},
      {"garbage after greeting", greeting + "GET / HTTP/1.1\r\n\r\n", {}, "", "非 SOCKS5 请求", false},
      {"request cut short", greeting + bytes({5, 1, 0, 1, 127, 0}), {}, "", "读取 IPv4 失败: early eof", false},
      {"port cut short", greeting + bytes({5, 1, 0, 4}) + std::string(16, '\0') + bytes({1}), {}, "",
       "读取端口失败: early eof", false},
      {"name length missing", greeting + bytes({5, 1, 0, 3}), {}, "", "读取域名长度失败: early eof", false},
      {"name cut short", greeting + bytes({5, 1, 0, 3, 5, 'a'}), {}, "", "读取域名失败: early eof", false},
      {"node wants no authentication", greeting + ipv4_request, no_auth_node, reply_with(2), "节点未接受用户名/密码认证",
       true},
      {"node refuses the password", greeting + ipv4_request, wrong_password_node, reply_with(2), "节点账号或密码被拒绝",
       true},
      {"node cannot reach the target", greeting + ipv4_request, unreachable_target, reply_with(5),
       "节点连接目标被拒绝 (rep=4)", true},
      {"node answers an unknown address type", greeting + ipv4_request, odd_bound_type, "", "上游返回了不支持的地址类型",
       true},
      {"node closes mid-reply", greeting + ipv4_request, short_reply, "", "读取 CONNECT 结果失败: early eof", true},
      {"node closes inside the bound address", greeting + ipv4_request, short_bound, "",
       "读取上游绑定地址失败: early eof", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeLog log;
    // Every case that reaches the node sends the IPv4 request, so its size is the one the node
    // reads.
    ScriptedPeer upstream(node(c.script, log, ipv4_request.size()));
    auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(upstream.port(), "u", "p", "socks5"));
    send(run.client, c.web_view_bytes);
    boost::system::error_code ignored;
    // The relay may already have closed the connection, so a shutdown failure is ignored.
    run.client.shutdown(tcp::socket::shutdown_send, ignored);
    EXPECT_EQ(receive_all(run.client), method_no_auth + c.web_view_sees);
    EXPECT_EQ(run.outcome().error(), c.error);
    upstream.finish();
    // accepted() counts the connections the node took, so 1 means the relay dialed it.
    EXPECT_EQ(upstream.accepted() == 1, c.node_contacted);
  }
}

// A greeting that is truncated, carries another version, or names more methods than arrive gets no
// answer at all. The node address points at a closed port because no case gets that far.
TEST_F(Socks5RelayTest, BrokenGreetingsGetNoAnswer) {
  const std::pair<std::string, std::string> cases[] = {
      {bytes({5}), "读取握手失败: early eof"},
      {bytes({4, 1, 0}), "非 SOCKS5 请求"},
      {bytes({5, 3, 0}), "读取认证方法失败: early eof"},
  };
  for (const auto& [greeting, error] : cases) {
    auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(closed_port(), "u", "p", "socks5"));
    send(run.client, greeting);
    boost::system::error_code ignored;  // the relay may have closed already
    run.client.shutdown(tcp::socket::shutdown_send, ignored);
    EXPECT_EQ(receive_all(run.client), "");
    EXPECT_EQ(run.outcome().error(), error);
  }
  // No methods at all is still a greeting.
  auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(closed_port(), "u", "p", "socks5"));
  // A method count of 0 is accepted and answered with 05 00; the handler then fails reading the
  // request header.
  send(run.client, bytes({5, 0}));
  run.client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receive_all(run.client), method_no_auth);
  EXPECT_EQ(run.outcome().error(), "读取请求头失败: early eof");
}

// Nothing listens at the node address, so the dial fails. The web view gets rep 5 and the error
// carries the system's message.
TEST_F(Socks5RelayTest, UnreachableNodeRepliesFive) {
  auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(closed_port(), "u", "p", "socks5"));
  send(run.client, bytes({5, 1, 0}) + domain_request);
  EXPECT_EQ(receive_all(run.client), method_no_auth + reply_with(5));
  EXPECT_EQ(run.outcome().error(), "连接远程节点失败: Connection refused");
}

// A 256-byte user name or a 300-byte password exceeds the one-byte length field. The relay replies
// rep 2 and never dials the node.
TEST_F(Socks5RelayTest, OverlongCredentialsFailBeforeTheNodeIsContacted) {
  for (const auto& [user, password] : {std::pair{std::string(256, 'u'), std::string("p")},
                                       std::pair{std::string("u"), std::string(300, 'p')}}) {
    NodeScript script;
    NodeLog log;
    // The request size is 0 because the node never gets to read a request.
    ScriptedPeer upstream(node(script, log, 0));
    auto run = start_handler(runtime, io, handle_socks5_client, proxy_at(upstream.port(), user, password, "socks5"));
    send(run.client, bytes({5, 1, 0}) + domain_request);
    EXPECT_EQ(receive_all(run.client), method_no_auth + reply_with(2));
    EXPECT_EQ(run.outcome().error(), credentials_too_long_text);
    upstream.finish();
    EXPECT_EQ(upstream.accepted(), 0);
  }
}

}  // namespace
}  // namespace talv::relay
