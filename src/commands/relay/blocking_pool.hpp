#pragma once
// A small pool of threads of our own for calls that block but end soon (reading a proc table), so that
// no thread of the runtime ever waits on them. Name lookups, which may wait without end, have their
// own way (network::look_up_within).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace talv::relay {

boost::asio::thread_pool& blocking_pool();

template <class T>
inline constexpr bool is_view_v = false;
template <class C, class Traits>
inline constexpr bool is_view_v<std::basic_string_view<C, Traits>> = true;
template <class T, std::size_t N>
inline constexpr bool is_view_v<std::span<T, N>> = true;
template <class T>
inline constexpr bool is_view_v<std::reference_wrapper<T>> = true;

// What a job may be handed: a value the pool thread owns outright. A pointer, reference or view would
// point into the caller's frame, which is gone when the caller gave up waiting while the job runs on.
// GCC 12 duplicates a closure or aggregate temporary in a co_await expression without its copy
// constructor and destroys both copies: so the value is one whose bitwise copy is harmless, or a
// string, which is always built by a constructor.
template <class T>
concept owned_job_argument = !std::is_pointer_v<T> && !std::is_member_pointer_v<T> && !std::is_reference_v<T> &&
                             !is_view_v<T> && (std::is_trivially_copyable_v<T> || std::is_same_v<T, std::string>);

// Runs job(args...) on the blocking pool and resumes the caller on its own executor with its result.
// When the caller is cancelled meanwhile (a time limit), the job still runs to its end and its result
// is dropped. The job is a plain function (a pointer cannot be a closure temporary) and its arguments
// are values the pool thread owns.
template <class R, class... Params, class... Args>
  requires(owned_job_argument<Args> && ...) && std::is_invocable_r_v<R, R (*)(Params...), Args&...>
auto on_blocking_pool(R (*job)(Params...), Args... args) -> boost::asio::awaitable<std::optional<R>> {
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
