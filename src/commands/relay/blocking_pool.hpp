#pragma once
// A small pool of threads of our own for calls that block (the system resolver, reading a proc table),
// so that no thread of the runtime ever waits on them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace talv::relay {

boost::asio::thread_pool& blocking_pool();

// Runs fn on the blocking pool and resumes the caller on its own executor with fn's result. When the
// caller is cancelled meanwhile (a time limit), fn still runs to its end and its result is dropped.
template <class F>
auto on_blocking_pool(F fn) -> boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  asio::post(blocking_pool(), [channel, fn = std::move(fn)]() mutable {
    channel->try_send(boost::system::error_code{}, std::optional<R>(fn()));
  });
  auto [ec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(result);
}

}  // namespace talv::relay
