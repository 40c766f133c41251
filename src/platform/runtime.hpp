#pragma once
// The async runtime: one Boost.Asio thread pool running C++20 coroutines, and the two bridges
// between it and the UI thread (the GTK main loop on the process's main thread).
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace talv::platform {

// The one pool that runs every task; created on first use.
boost::asio::thread_pool& runtime();

// True on the thread that runs the GTK main loop (the process's main thread).
bool on_ui_thread();

// Queues fn to run on the UI thread (g_idle_add_full; the callback is owned and destroyed there).
// Safe from any thread; fn runs later even when called from the UI thread itself.
void on_ui(std::move_only_function<void()> fn);

// A task that ended by throwing leaves its description here instead of vanishing.
void record_task_failure(std::exception_ptr failure);
std::size_t task_failure_count();
std::string last_task_failure();

// Starts a coroutine on the runtime. Never detached: an escaping exception is recorded.
void spawn(boost::asio::awaitable<void> task);

// A callable that a hand-off may take: one the caller has named, so that it lives in the caller's
// frame for the whole wait. GCC 12 duplicates a closure temporary in a co_await expression without its
// copy constructor and destroys both copies, so a temporary (or a moved-from name) is refused here
// rather than left to a comment.
template <class F>
concept named_callable = std::is_lvalue_reference_v<F> && std::invocable<F>;

// Runs fn on the UI thread and resumes the awaiting coroutine on its own executor with fn's result.
// fn is used where it is, never copied or moved: the awaiting frame stays suspended until the answer
// is back, and the handler that owns it travels with the UI-side call. Runs fn inline when the caller
// already is on the UI thread (a round trip to itself would deadlock). An exception thrown by fn is
// rethrown in the awaiting coroutine.
template <class F>
  requires named_callable<F>
auto ui_call(F&& fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (on_ui_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  }
  auto* call = &fn;
  if constexpr (std::is_void_v<R>) {
    // Named, not a temporary in the co_await: the same GCC 12 fault.
    auto initiation = [call](auto handler) {
      auto work = boost::asio::make_work_guard(handler);
      on_ui([call, handler = std::move(handler), work = std::move(work)]() mutable {
        std::exception_ptr failure;
        try {
          (*call)();
        } catch (...) {
          failure = std::current_exception();
        }
        auto ex = work.get_executor();
        boost::asio::post(ex, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
        work.reset();
      });
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
        initiation, boost::asio::use_awaitable);
    co_return;
  } else {
    auto initiation = [call](auto handler) {
      auto work = boost::asio::make_work_guard(handler);
      on_ui([call, handler = std::move(handler), work = std::move(work)]() mutable {
        std::exception_ptr failure;
        std::optional<R> value;
        try {
          value.emplace((*call)());
        } catch (...) {
          failure = std::current_exception();
        }
        auto ex = work.get_executor();
        boost::asio::post(ex, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
          std::move(handler)(failure, std::move(value));
        });
        work.reset();
      });
    };
    std::optional<R> result =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
            initiation, boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace talv::platform
