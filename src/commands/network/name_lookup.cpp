#include "commands/network/name_lookup.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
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

// One caller's wait: whichever comes first, the answer or the caller's own timer, completes it. The
// lookup thread holds only this, never an object of the caller's executor, so it may outlive them all.
struct Waiter {
  std::mutex lock;
  std::move_only_function<void(std::optional<Answer>)> complete;
};

void finish(const std::shared_ptr<Waiter>& waiter, std::optional<Answer> answer) {
  std::move_only_function<void(std::optional<Answer>)> complete;
  {
    std::lock_guard guard(waiter->lock);
    complete = std::move(waiter->complete);
    waiter->complete = nullptr;
  }
  if (complete) complete(std::move(answer));
}

// The callers waiting on each name whose lookup is under way.
struct InFlight {
  std::mutex lock;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Waiter>>> waiting;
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
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    auto& table = in_flight();
    std::lock_guard guard(table.lock);
    auto found = table.waiting.find(host);
    if (found == table.waiting.end()) return;
    waiters = std::move(found->second);
    table.waiting.erase(found);
  }
  for (const auto& waiter : waiters) finish(waiter, answer);
}

// The one lookup of a name, on a thread of its own that ends with the resolver.
void start_lookup(const std::string& host) {
  try {
    std::thread([host] { hand_out(host, resolve(host)); }).detach();
  } catch (const std::system_error& e) {
    hand_out(host, std::unexpected(std::string(e.what())));
  }
}

// Joins the lookup of host under way, or starts it.
void wait_for(const std::string& host, std::shared_ptr<Waiter> waiter) {
  bool first = false;
  {
    auto& table = in_flight();
    std::lock_guard guard(table.lock);
    // An entry stays until its lookup ends, even when every caller has given up: a name never has
    // two lookups at once.
    auto [entry, inserted] = table.waiting.try_emplace(host);
    first = inserted;
    entry->second.push_back(std::move(waiter));
  }
  if (first) start_lookup(host);
}

void stop_waiting(const std::string& host, const std::shared_ptr<Waiter>& waiter) {
  auto& table = in_flight();
  std::lock_guard guard(table.lock);
  auto found = table.waiting.find(host);
  if (found != table.waiting.end()) std::erase(found->second, waiter);
}

}  // namespace

asio::awaitable<std::optional<std::expected<Endpoints, std::string>>> look_up_within(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit) {
  error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return Endpoints{tcp::endpoint(literal, port)};

  auto waiter = std::make_shared<Waiter>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Named, not a temporary in the co_await (GCC 12 destroys such a closure twice).
  auto initiation = [&](auto handler) {
    // The work guard keeps the caller's executor running until the answer has been posted to it.
    auto work = asio::make_work_guard(handler);
    waiter->complete = [handler = std::move(handler), work = std::move(work)](std::optional<Answer> answer) mutable {
      auto ex = work.get_executor();
      asio::post(ex, [handler = std::move(handler), answer = std::move(answer)]() mutable {
        std::move(handler)(std::move(answer));
      });
      work.reset();
    };
    timer.async_wait([waiter](error_code) { finish(waiter, std::nullopt); });
    wait_for(host, waiter);
  };
  auto answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Answer>)>(
      initiation, asio::use_awaitable);
  timer.cancel();
  if (!answer) {
    stop_waiting(host, waiter);
    co_return std::nullopt;
  }
  if (*answer)
    for (auto& endpoint : **answer) endpoint.port(port);
  co_return std::move(answer);
}

}  // namespace talv::network
