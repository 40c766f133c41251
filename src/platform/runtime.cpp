/*
 * Keeps one lazily built thread pool for coroutines, hands closures to the GTK main loop as idle
 * sources, and records exceptions that escape either kind of work. The last failure text sits
 * behind a mutex while the count is atomic, so the count can be polled from any thread.
 */
#include "platform/runtime.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace talv::platform {
namespace {

std::mutex failure_lock;
std::string failure_text;
std::atomic<std::size_t> failure_count{0};

using UiFn = std::move_only_function<void()>;

gboolean run_ui_fn_cb(gpointer data) {
  auto* fn = static_cast<UiFn*>(data);
  try {
    (*fn)();
  } catch (...) {
    // A UI callback must not unwind into GLib's C frames.
    record_task_failure(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

void destroy_ui_fn_cb(gpointer data) { delete static_cast<UiFn*>(data); }

}  // namespace

boost::asio::thread_pool& runtime() {
  // Worker count is the hardware concurrency clamped to 2..8: a reported 0 or 1 gives 2, and 16
  // gives 8.
  static boost::asio::thread_pool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return pool;
}

// The thread id equals the process id only on the process's main thread.
bool on_ui_thread() { return gettid() == getpid(); }

void on_ui(std::move_only_function<void()> fn) {
  auto* owned = new UiFn(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_ui_fn_cb, owned, destroy_ui_fn_cb);
}

void record_task_failure(std::exception_ptr failure) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::lock_guard lock(failure_lock);
  failure_text = std::move(text);
  failure_count.fetch_add(1);
}

std::size_t task_failure_count() { return failure_count.load(); }

std::string last_task_failure() {
  std::lock_guard lock(failure_lock);
  return failure_text;
}

void spawn(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(runtime(), std::move(task), [](std::exception_ptr failure) {
    if (failure) record_task_failure(failure);
  });
}

}  // namespace talv::platform
