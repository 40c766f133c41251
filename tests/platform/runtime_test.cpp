#include "platform/runtime.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <stdexcept>
#include <thread>

namespace talv::platform {
namespace {

using boost::asio::awaitable;

// Runs the default GLib main context on this (the main) thread until done is ready.
template <class T>
T pump_until(std::future<T>& done) {
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(1)), true);
  return done.get();
}

TEST(Runtime, UiCallFromTaskRunsOnUiThreadAndResumesWithResult) {
  std::promise<std::pair<bool, int>> promise;
  auto done = promise.get_future();
  boost::asio::co_spawn(
      runtime(),
      [&]() -> awaitable<void> {
        bool ran_on_ui = false;
        int value = co_await ui_call([&] {
          ran_on_ui = on_ui_thread();
          return 41 + 1;
        });
        promise.set_value({ran_on_ui && !on_ui_thread(), value});
      },
      [](std::exception_ptr) {});
  auto [right_threads, value] = pump_until(done);
  EXPECT_TRUE(right_threads);
  EXPECT_EQ(value, 42);
}

TEST(Runtime, UiCallOnUiThreadRunsInlineWithoutTheLoop) {
  // No GLib iteration happens here: a round trip through the loop would never finish.
  boost::asio::io_context ui;
  int value = 0;
  bool void_ran = false;
  boost::asio::co_spawn(
      ui,
      [&]() -> awaitable<void> {
        value = co_await ui_call([] { return 7; });
        co_await ui_call([&] { void_ran = true; });
      },
      [](std::exception_ptr) {});
  ui.run();
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(void_ran);
}

TEST(Runtime, UiCallRethrowsInTheAwaitingTask) {
  std::promise<std::string> promise;
  auto done = promise.get_future();
  boost::asio::co_spawn(
      runtime(),
      [&]() -> awaitable<void> {
        try {
          co_await ui_call([]() -> int { throw std::runtime_error("ui side failed"); });
          promise.set_value("no exception");
        } catch (const std::exception& e) {
          promise.set_value(e.what());
        }
      },
      [](std::exception_ptr) {});
  EXPECT_EQ(pump_until(done), "ui side failed");
}

TEST(Runtime, SpawnRecordsAnEscapingException) {
  std::size_t before = task_failure_count();
  spawn([]() -> awaitable<void> {
    throw std::runtime_error("task blew up");
    co_return;
  }());
  for (int i = 0; i < 2000 && task_failure_count() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(task_failure_count(), before + 1);
  EXPECT_EQ(last_task_failure(), "task blew up");
}

TEST(Runtime, OnUiRunsQueuedWorkInOrderOnTheLoop) {
  std::vector<int> order;
  std::promise<void> promise;
  auto done = promise.get_future();
  std::thread([&] {
    for (int i = 0; i < 5; ++i) on_ui([&order, i] { order.push_back(i); });
    on_ui([&] { promise.set_value(); });
  }).join();
  pump_until(done);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace talv::platform
