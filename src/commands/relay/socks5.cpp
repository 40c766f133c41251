/*
 * Serves one SOCKS5 relay connection. It answers the client's greeting with no authentication and
 * reads the client's CONNECT request. It then dials the configured node, logs in there with
 * username and password, and sends the request again. Only when the node reports success does it
 * answer the client and start copy_both_ways. Reads take exact byte counts through read_exact and
 * writes go through write_all, both built on the prompt I/O helpers. Refusals that have a SOCKS
 * reply code are sent to the client through reply_and_fail, while plain I/O failures end with
 * their text alone.
 */
#include "commands/relay/socks5.hpp"


#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "commands/relay/prompt_io.hpp"
#include "commands/relay/socks5_codec.hpp"
#include "commands/relay/tunnel.hpp"

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Reads exactly the span's size; a stream that ends first reads as "early eof".
asio::awaitable<Result<void>> read_exact(tcp::socket& stream, std::span<std::uint8_t> into) {
  // An empty span needs no read. This happens for a greeting that lists zero methods, or a
  // zero-length domain.
  if (into.empty()) co_return Result<void>{};
  const auto ec = co_await read_exactly_promptly(stream, asio::buffer(into.data(), into.size()));
  if (ec == asio::error::eof) co_return fail("early eof");
  if (ec) co_return fail(ec.message());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> write_all(tcp::socket& stream, std::span<const std::uint8_t> bytes) {
  // write_promptly writes all the bytes or returns an error, so any error here means the write is
  // incomplete.
  const auto ec = co_await write_promptly(stream, asio::buffer(bytes.data(), bytes.size()));
  if (ec) co_return fail(ec.message());
  co_return Result<void>{};
}

std::string prefixed(std::string_view prefix, const std::string& error) { return std::string(prefix) + error; }

}  // namespace

asio::awaitable<Result<void>> send_socks_reply(tcp::socket& client, std::uint8_t rep) {
  const auto reply = socks_reply(rep);
  co_return co_await write_all(client, reply);
}

// Dials the node within upstream_connect_limit. A timeout is reported apart from other failures.
asio::awaitable<std::expected<tcp::socket, ConnectFailure>> connect_node(std::string host, std::uint16_t port) {
  co_return co_await connect_with_limit(std::move(host), port, upstream_connect_limit);
}

asio::awaitable<Result<void>> handle_socks5_client(tcp::socket client, std::shared_ptr<const ProxyConfig> proxy) {
  // A failed reply write is ignored: the connection ends with the step's own text either way.
  const auto reply_and_fail = [&client](std::uint8_t rep, std::string text) -> asio::awaitable<Result<void>> {
    (void)co_await send_socks_reply(client, rep);
    co_return fail(std::move(text));
  };

  std::array<std::uint8_t, 2> greeting{};
  if (auto r = co_await read_exact(client, greeting); !r) co_return fail(prefixed("读取握手失败: ", r.error()));
  if (greeting[0] != socks_version) co_return fail("非 SOCKS5 请求");
  // greeting[1] is the method count, 0 to 255. The listed methods are read but not inspected: the
  // answer is method_answer_no_auth whatever they are.
  std::vector<std::uint8_t> methods(greeting[1]);
  if (auto r = co_await read_exact(client, methods); !r) co_return fail(prefixed("读取认证方法失败: ", r.error()));
  if (auto r = co_await write_all(client, method_answer_no_auth); !r) co_return r;

  std::array<std::uint8_t, 4> head{};
  if (auto r = co_await read_exact(client, head); !r) co_return fail(prefixed("读取请求头失败: ", r.error()));
  if (head[0] != socks_version) co_return fail("非 SOCKS5 请求");
  if (head[1] != socks_cmd_connect) co_return co_await reply_and_fail(rep_command_not_supported, "不支持的 SOCKS 命令");

  // head[2] is not checked. head[3] chooses the address form, and the address and port are filled
  // in below.
  SocksTarget target{head[3], {}, 0};
  // fixed_address_length gives a size for the fixed-size address types. For any other type it
  // gives none, and the branches below decide.
  if (const auto length = fixed_address_length(target.atyp)) {
    target.address.resize(*length);
    if (auto r = co_await read_exact(client, target.address); !r)
      co_return fail(prefixed(target.atyp == atyp_ipv4 ? "读取 IPv4 失败: " : "读取 IPv6 失败: ", r.error()));
  } else if (target.atyp == atyp_domain) {
    std::array<std::uint8_t, 1> length{};
    if (auto r = co_await read_exact(client, length); !r) co_return fail(prefixed("读取域名长度失败: ", r.error()));
    target.address.resize(length[0]);
    if (auto r = co_await read_exact(client, target.address); !r) co_return fail(prefixed("读取域名失败: ", r.error()));
    // The domain bytes must be valid UTF-8 before they are forwarded to the node.
    if (!is_valid_utf8(target.address)) co_return fail("域名字节非 UTF-8");
  } else {
    co_return fail("不支持的地址类型: " + std::to_string(target.atyp));
  }
  std::array<std::uint8_t, 2> port{};
  if (auto r = co_await read_exact(client, port); !r) co_return fail(prefixed("读取端口失败: ", r.error()));
  // The port is big-endian: the bytes 0x01 0xBB give 443.
  target.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);

  // Checked before the node is contacted: a one-byte length cannot carry a longer part, and a cut
  // one would be sent as somebody else's credentials.
  auto credentials = encode_user_password(proxy->username.value_or(""), proxy->password.value_or(""));
  // This check runs before the node is dialled, so a bad username or password costs no connection.
  if (!credentials) co_return co_await reply_and_fail(rep_not_allowed, credentials.error());

  auto node = co_await connect_node(proxy->host, proxy->port);
  if (!node) {
    if (node.error().timed_out) co_return co_await reply_and_fail(rep_host_unreachable, "连接远程节点超时");
    co_return co_await reply_and_fail(rep_host_unreachable, prefixed("连接远程节点失败: ", node.error().text));
  }

  if (auto r = co_await write_all(*node, node_greeting); !r) co_return fail(prefixed("发送认证方法失败: ", r.error()));
  std::array<std::uint8_t, 2> method{};
  if (auto r = co_await read_exact(*node, method); !r) co_return fail(prefixed("读取节点认证方法失败: ", r.error()));
  // The node must choose username/password authentication. Any other choice ends the connection
  // and sends not-allowed to the client.
  if (method[1] != method_user_password)
    co_return co_await reply_and_fail(rep_not_allowed, "节点未接受用户名/密码认证");

  if (auto r = co_await write_all(*node, *credentials); !r) co_return fail(prefixed("发送账密失败: ", r.error()));
  std::array<std::uint8_t, 2> status{};
  if (auto r = co_await read_exact(*node, status); !r) co_return fail(prefixed("读取认证结果失败: ", r.error()));
  // Any nonzero status byte means the node rejected the credentials.
  if (status[1] != 0x00) co_return co_await reply_and_fail(rep_not_allowed, "节点账号或密码被拒绝");

  if (auto r = co_await write_all(*node, encode_node_request(target)); !r)
    co_return fail(prefixed("发送 CONNECT 失败: ", r.error()));
  std::array<std::uint8_t, 4> reply{};
  if (auto r = co_await read_exact(*node, reply); !r) co_return fail(prefixed("读取 CONNECT 结果失败: ", r.error()));
  // The node's own rep code goes into the error text, while the client receives host-unreachable.
  if (reply[1] != rep_succeeded)
    co_return co_await reply_and_fail(rep_host_unreachable,
                                      "节点连接目标被拒绝 (rep=" + std::to_string(reply[1]) + ")");

  std::uint8_t bound_domain_length = 0;
  // The bound address in the node's reply must be read in full before the tunnel starts, or its
  // bytes would reach the client as data. For the domain form, a length byte comes first.
  if (reply[3] == atyp_domain) {
    std::array<std::uint8_t, 1> length{};
    if (auto r = co_await read_exact(*node, length); !r) co_return r;
    bound_domain_length = length[0];
  }
  const auto rest = bound_address_rest(reply[3], bound_domain_length);
  // bound_address_rest gives no size for an address type it does not know, and the connection
  // ends.
  if (!rest) co_return fail("上游返回了不支持的地址类型");
  std::vector<std::uint8_t> bound(*rest);
  if (auto r = co_await read_exact(*node, bound); !r) co_return fail(prefixed("读取上游绑定地址失败: ", r.error()));

  // The client's success reply goes out only after the node's reply has been read completely.
  if (auto r = co_await send_socks_reply(client, rep_succeeded); !r) co_return r;
  // No leftover bytes are passed on here, unlike in the HTTP relay, because every read asked for
  // an exact count.
  co_return co_await copy_both_ways(client, *node);
}

}  // namespace talv::relay
