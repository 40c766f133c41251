/*
 * Serves one HTTP CONNECT relay connection. It reads the client's request head, dials the
 * configured upstream proxy, and sends the CONNECT there again with Basic credentials. Only when
 * the upstream answers 2xx does it tell the client the tunnel is up and hand both sockets to
 * copy_both_ways. read_head collects reads into a string the caller owns, so any bytes read past a
 * head stay in that string and become the first tunnel bytes. Each step that fails returns its own
 * error text, and the steps must run in this order.
 */
#include "commands/relay/http_connect.hpp"


#include <array>
#include <string_view>

#include "commands/relay/http_connect_codec.hpp"
#include "commands/relay/prompt_io.hpp"
#include "commands/relay/tunnel.hpp"
#include "commands/relay/upstream_connect.hpp"
#include "core/json.hpp"

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The error texts read_head can return: one set for the client side and one for the upstream side,
// so the same loop serves both.
struct HeadTexts {
  std::string_view read_error;
  std::string_view end_of_stream;
  std::string_view too_long;
};

constexpr HeadTexts request_texts{"读取 CONNECT 失败: ", "客户端断开", "CONNECT 头过长"};
constexpr HeadTexts reply_texts{"读取上游 CONNECT 响应失败: ", "上游代理断开", "上游 CONNECT 响应过长"};
constexpr std::string_view not_connect_text = "仅支持 CONNECT，收到: ";
constexpr std::string_view connect_timeout_text = "连接远程 HTTP 代理超时";
constexpr std::string_view connect_failed_text = "连接远程 HTTP 代理失败: ";
constexpr std::string_view send_failed_text = "发送上游 CONNECT 失败: ";
constexpr std::string_view refused_text = "上游 CONNECT 被拒绝: ";

// Reads until CR LF CR LF; gives the head's length. Bytes past it stay in the buffer for the tunnel.
asio::awaitable<Result<std::size_t>> read_head(tcp::socket& stream, std::string& buffer, const HeadTexts& texts) {
  // Each read takes at most 512 bytes. The buffer keeps growing until scan_head finds the
  // terminator or the buffer passes head_limit.
  std::array<char, head_read_size> chunk;
  for (;;) {
    auto [ec, n] = co_await read_some_promptly(stream, asio::buffer(chunk));
    // An orderly close before the head is complete gets its own text. Every other read error
    // carries the system message.
    if (ec == asio::error::eof) co_return fail(std::string(texts.end_of_stream));
    if (ec) co_return fail(std::string(texts.read_error) + ec.message());
    buffer.append(chunk.data(), n);
    const auto scan = scan_head(buffer);
    // scan.end is one past CR LF CR LF. If a 40-byte head arrives together with 10 tunnel bytes,
    // buffer holds 50 bytes and 40 is returned.
    if (scan.state == HeadState::complete) co_return scan.end;
    if (scan.state == HeadState::too_long) co_return fail(std::string(texts.too_long));
  }
}

}  // namespace

asio::awaitable<Result<void>> handle_http_connect(tcp::socket client, std::shared_ptr<const ProxyConfig> proxy) {
  std::string request;
  request.reserve(request_head_capacity);
  const auto request_end = co_await read_head(client, request, request_texts);
  if (!request_end) co_return fail(request_end.error());

  // Only the first line is used, and the client's other headers are not forwarded. A target
  // without a colon keeps port 443.
  const auto target = parse_connect_request(head_first_line(std::string_view(request).substr(0, *request_end)));
  // The method is compared without regard to ASCII case, so "connect" passes. Any other method
  // ends the connection, with the received word in the error text.
  if (!is_connect_method(target.method)) co_return fail(std::string(not_connect_text) + target.method);

  auto upstream = co_await connect_with_limit(proxy->host, proxy->port);
  if (!upstream) {
    // connect_with_limit reports a timeout apart from other failures, so the two cases get
    // different texts.
    if (upstream.error().timed_out) co_return fail(std::string(connect_timeout_text));
    co_return fail(std::string(connect_failed_text) + upstream.error().text);
  }

  // A missing username or password is encoded as an empty string, so the upstream always receives
  // a Proxy-Authorization header.
  const auto credentials = encode_basic_credentials(proxy->username.value_or(""), proxy->password.value_or(""));
  const auto upstream_request = build_upstream_connect(target.host, target.port, credentials);
  if (const auto ec = co_await write_promptly(*upstream, asio::buffer(upstream_request)); ec)
    co_return fail(std::string(send_failed_text) + ec.message());

  std::string reply;
  const auto reply_end = co_await read_head(*upstream, reply, reply_texts);
  if (!reply_end) co_return fail(reply_end.error());
  const auto status_line = head_first_line(std::string_view(reply).substr(0, *reply_end));
  // The upstream's own words go into the relay's log and error text escaped and cut.
  if (!reply_grants_tunnel(status_line)) co_return fail(std::string(refused_text) + json::quoted_in_error(status_line));

  // The client gets its 200 reply only after the upstream has granted the tunnel. Answering
  // earlier would let the client send data into a tunnel that may still be refused.
  if (const auto ec = co_await write_promptly(client, asio::buffer(connect_established)); ec)
    co_return fail(ec.message());

  // Bytes that came in the same read as either head already belong to the tunnel.
  co_return co_await copy_both_ways(client, *upstream, request.substr(*request_end), reply.substr(*reply_end));
}

}  // namespace talv::relay
