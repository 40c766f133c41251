#include "commands/network/network_env.hpp"

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/network/name_lookup.hpp"
#include "core/text.hpp"
#include "platform/http_client.hpp"
#include "platform/http_endpoints.hpp"
#include "platform/tcp_sockets.hpp"
#include "platform/time_zone.hpp"

namespace talv::network {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using boost::asio::ip::tcp;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

json::Value to_json(const NetworkEnv& env) {
  json::Value v = json::Value::object();
  v["mainland"] = env.mainland;
  v["detail"] = env.detail;
  return v;
}

bool time_zone_says_china(std::string_view windows_id) {
  std::string id = lower_ascii(windows_id);
  return id.contains("china") || id.contains("beijing") || id.contains("chongqing");
}

bool locale_says_china(std::string_view lang) {
  if (!text::is_valid_utf8(lang)) return false;  // a value that is no text decides nothing
  std::string l = lower_ascii(lang);
  return l.starts_with("zh_cn") || l.contains("zh-cn");
}

awaitable<bool> tcp_connects(std::string host, std::uint16_t port, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto endpoints = co_await look_up_within(std::move(host), port, limit);
  if (!endpoints || !*endpoints) co_return false;
  auto executor = co_await boost::asio::this_coro::executor;
  for (const auto& endpoint : **endpoints) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    tcp::socket socket(executor);
    if (platform::open_close_on_exec(socket, endpoint.protocol())) continue;
    boost::asio::steady_timer timer(executor, deadline);
    auto outcome = co_await (socket.async_connect(endpoint, boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                             timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (outcome.index() == 1) co_return false;  // the limit ran out
    auto [ec] = std::get<0>(outcome);
    if (!ec) co_return true;  // connected; closed at once with the socket, nothing sent
  }
  co_return false;
}

awaitable<Result<NetworkEnv>> detect_network_environment() {
  // The Windows zone identifier stands in for the time-zone tool's output.
  if (time_zone_says_china(platform::windows_time_zone_id())) co_return NetworkEnv{true, kMainlandByLocalSigns};
  if (const char* lang = std::getenv("LANG"); lang && locale_says_china(lang))
    co_return NetworkEnv{true, kMainlandByLocalSigns};

  auto client = http::make_client(3s);
  if (!client) co_return fail(client.error());
  client->proxy_mode = http::ProxyMode::none;
  const http::Endpoints ep = http::endpoints();
  auto status_of = [&](std::string url) -> awaitable<int> {
    http::Request request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", kProbeUserAgent}};
    request.head_only = true;
    auto reply = co_await http::send(*client, std::move(request));
    co_return reply ? reply->status : 0;
  };
  int portal = co_await status_of(ep.portal_url);
  int google = co_await status_of(ep.connectivity_url);
  bool portal_ok = portal >= 200 && portal <= 399;
  bool google_ok = google >= 200 && google <= 299;
  bool telegram_blocked = !co_await tcp_connects(ep.telegram_host, ep.telegram_port, 2s);
  auto word = [](bool b) { return b ? "true" : "false"; };
  co_return NetworkEnv{
      !(google_ok && !telegram_blocked),
      std::string("baidu=") + word(portal_ok) + " google=" + word(google_ok) + " telegram_blocked=" + word(telegram_blocked)};
}

awaitable<Result<NetworkEnv>> detect_network_env() { co_return co_await detect_network_environment(); }

}  // namespace talv::network
