/*
 * Tests the bridge between runtime() tasks and the GLib UI loop. ui_call from a task runs its
 * callable on the UI thread, then resumes the task off that thread with the value or the
 * exception, and it runs inline when already on the UI thread. spawn records exceptions that
 * escape a task, and on_ui keeps queued work in order. The main thread owns the default GLib
 * context, so tests that cross threads pump it with pump_until until their promise is set. The
 * last test checks the display_open_failure messages.
 */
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
  // A non-blocking iteration returns FALSE when nothing was dispatched; the comma expression then
  // sleeps 1 ms so an idle wait does not spin.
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
        auto answer = [&] {
          ran_on_ui = on_ui_thread();
          return 41 + 1;
        };
        int value = co_await ui_call(answer);
        // Both halves must hold: the callable saw the UI thread and the code after co_await did
        // not.
        promise.set_value({ran_on_ui && !on_ui_thread(), value});
      },
      [](std::exception_ptr) {});
  auto [right_threads, value] = pump_until(done);
  EXPECT_TRUE(right_threads);
  EXPECT_EQ(value, 42);
}

// What the callable captures by value travels with it, short (in the string's own buffer) or long.
TEST(Runtime, UiCallCarriesCallablesThatOwnTheirCaptures) {
  std::promise<std::string> promise;
  auto done = promise.get_future();
  boost::asio::co_spawn(
      runtime(),
      [&]() -> awaitable<void> {
        // Forty characters is past the in-object buffer of common std::string implementations, so
        // this capture owns heap memory.
        const std::string texts[] = {"short", std::string(40, 'l')};
        std::string seen;
        for (const auto& text : texts) {
          auto give = [text] { return text; };
          seen += co_await ui_call(give) + "|";
          // The append to seen happens on the UI thread while the task is suspended, so it lands
          // between the task's own appends.
          auto note = [text, &seen] { seen += std::to_string(text.size()) + "|"; };
          co_await ui_call(note);
        }
        promise.set_value(seen);
      },
      [](std::exception_ptr) {});
  // Per text the task appends the returned text, then the UI side appends its length: "short|5|",
  // then the 40 l's followed by "|40|".
  EXPECT_EQ(pump_until(done), "short|5|" + std::string(40, 'l') + "|40|");
}

TEST(Runtime, UiCallOnUiThreadRunsInlineWithoutTheLoop) {
  // No GLib iteration happens here: a round trip through the loop would never finish.
  boost::asio::io_context ui;
  int value = 0;
  bool void_ran = false;
  boost::asio::co_spawn(
      ui,
      [&]() -> awaitable<void> {
        auto seven = [] { return 7; };
        value = co_await ui_call(seven);
        auto note = [&] { void_ran = true; };
        co_await ui_call(note);
      },
      [](std::exception_ptr) {});
  // Everything runs on this thread and nothing pumps GLib, so both values are set only if ui_call
  // never left the thread.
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
          // The declared int return gives ui_call a result type even though the body only throws.
          auto throws = []() -> int { throw std::runtime_error("ui side failed"); };
          co_await ui_call(throws);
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
    // co_return makes the lambda a coroutine, so the throw happens only once the spawned task
    // runs, not when it is created.
    co_return;
  }());
  // The failure count is shared across tests, so the check compares against the earlier count,
  // polling for up to about 2 s.
  for (int i = 0; i < 2000 && task_failure_count() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(task_failure_count(), before + 1);
  EXPECT_EQ(last_task_failure(), "task blew up");
}

TEST(Runtime, OnUiRunsQueuedWorkInOrderOnTheLoop) {
  std::vector<int> order;
  std::promise<void> promise;
  auto done = promise.get_future();
  // The thread is joined before pumping, so all six callables are queued before the loop runs any
  // of them; the last one ends the pump.
  std::thread([&] {
    for (int i = 0; i < 5; ++i) on_ui([&order, i] { order.push_back(i); });
    on_ui([&] { promise.set_value(); });
  }).join();
  pump_until(done);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace talv::platform

#include "platform/event_loop.hpp"

namespace talv::platform {
namespace {

// A failed start names the displays GTK tried, in its order, with the variable that chose each.
TEST(DisplayOpenFailure, NamesEveryDisplayTried) {
  // The DisplayEnvironment fields are, in order, GDK_BACKEND, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
  // DISPLAY; an empty WAYLAND_DISPLAY is reported as wayland-0.
  struct Case {
    DisplayEnvironment env;
    const char* text;
  } cases[] = {
      {{"", "wayland-9", "/run/user/1", ":5"}, "cannot open the Wayland display wayland-9 nor the X11 display :5"},
      {{"", "", "/run/user/1", ""},
       "cannot open the Wayland display wayland-0 nor the X11 display (DISPLAY is not set)"},
      {{"", "wayland-1", "", ":0"},
       "cannot open the Wayland display (XDG_RUNTIME_DIR is not set) nor the X11 display :0"},
      {{"x11", "wayland-1", "/run/user/1", ":7"}, "cannot open the X11 display :7"},
      {{"wayland", "/tmp/w.sock", "/run/user/1", ":7"}, "cannot open the Wayland display /tmp/w.sock"},
      {{"x11,wayland", "w", "/r", ""}, "cannot open the X11 display (DISPLAY is not set) nor the Wayland display w"},
      {{"x11,*", "w", "/r", ":1"}, "cannot open the X11 display :1 nor the Wayland display w"},
      {{"broadway", "w", "/r", ":1"}, "cannot open a display: GDK_BACKEND=broadway names no display GTK can open"},
  };
  // gdk_backend is streamed into a failing check to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(display_open_failure(c.env), c.text) << c.env.gdk_backend;
}

}  // namespace
}  // namespace talv::platform
