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
#include <string>
#include <type_traits>
#include <utility>

namespace talv::relay {

boost::asio::thread_pool& blocking_pool();

// Runs job(args...) on the blocking pool and resumes the caller on its own executor with its result.
// When the caller is cancelled meanwhile (a time limit), the job still runs to its end and its result
// is dropped. The job is a plain function and its arguments are values the pool thread owns.
//
// GCC 12 duplicates a closure or aggregate temporary in a co_await expression without its copy
// constructor and destroys both copies (a captured short string then frees an address inside the
// frame): a plain function pointer cannot be such a temporary, and each argument is either one whose
// bitwise copy is harmless or a string, which is always built by a constructor.
template <class R, class... Params, class... Args>
auto on_blocking_pool(R (*job)(Params...), Args... args) -> boost::asio::awaitable<std::optional<R>> {
  static_assert(((std::is_trivially_copyable_v<Args> || std::is_same_v<Args, std::string>) && ...),
                "GCC 12 may duplicate an owning temporary at the call site: pass plain values or strings");
  static_assert(std::is_invocable_r_v<R, R (*)(Params...), Args&...>);
  namespace asio = boost::asio;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)>;
  const auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::post(blocking_pool(), [channel, job, ... args = std::move(args)]() mutable {
    channel->try_send(boost::system::error_code{}, std::optional<R>(job(args...)));
  });
  auto [ec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(result);
}

}  // namespace talv::relay
