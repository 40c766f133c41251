#include "commands/network/name_lookup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace talv::network {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

using Answer = std::expected<Endpoints, std::string>;
using Channel = asio::experimental::concurrent_channel<void(error_code, Answer)>;

// The callers waiting on each name whose lookup is under way.
struct InFlight {
  std::mutex lock;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Channel>>> waiting;
};

InFlight& in_flight() {
  // Never destroyed: a lookup thread still in the resolver at exit finds it intact.
  static auto* table = new InFlight;
  return *table;
}

Answer resolve(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  error_code ec;
  // No address_configured flag: on a host with only loopback it would hide every address.
  const auto results = resolver.resolve(host, "0", tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected(ec.message());
  Endpoints endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) return std::unexpected(error_code(asio::error::host_not_found).message());
  return endpoints;
}

void hand_out(const std::string& host, const Answer& answer) {
  std::vector<std::shared_ptr<Channel>> waiters;
  {
    auto& table = in_flight();
    std::lock_guard guard(table.lock);
    auto found = table.waiting.find(host);
    if (found == table.waiting.end()) return;
    waiters = std::move(found->second);
    table.waiting.erase(found);
  }
  for (const auto& waiter : waiters) waiter->try_send(error_code{}, answer);
}

// The one lookup of a name, on a thread of its own that ends with the resolver.
void start_lookup(const std::string& host) {
  try {
    std::thread([host] { hand_out(host, resolve(host)); }).detach();
  } catch (const std::system_error& e) {
    hand_out(host, std::unexpected(std::string(e.what())));
  }
}

void stop_waiting(const std::string& host, const std::shared_ptr<Channel>& channel) {
  auto& table = in_flight();
  std::lock_guard guard(table.lock);
  auto found = table.waiting.find(host);
  if (found != table.waiting.end()) std::erase(found->second, channel);
}

}  // namespace

asio::awaitable<std::expected<Endpoints, std::string>> look_up(std::string host, std::uint16_t port) {
  error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return Endpoints{tcp::endpoint(literal, port)};

  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  bool first = false;
  {
    auto& table = in_flight();
    std::lock_guard guard(table.lock);
    // An entry stays until its lookup ends, even when every caller has given up: a name never has
    // two lookups at once.
    auto [entry, inserted] = table.waiting.try_emplace(host);
    first = inserted;
    entry->second.push_back(channel);
  }
  if (first) start_lookup(host);
  auto [received, answer] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (received) {
    stop_waiting(host, channel);
    co_return std::unexpected(error_code(asio::error::operation_aborted).message());
  }
  if (answer)
    for (auto& endpoint : *answer) endpoint.port(port);
  co_return std::move(answer);
}

asio::awaitable<std::optional<std::expected<Endpoints, std::string>>> look_up_within(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (look_up(std::move(host), port) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

}  // namespace talv::network
