#pragma once
// Driving real session views from a test on the UI thread: pumping the GTK loop, running tasks on the
// runtime while the loop turns, reading page values.
#include <gtk/gtk.h>

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "platform/runtime.hpp"
#include "platform/session_view.hpp"
#include "support/page_world_eval.hpp"

namespace talv::testing_support {

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// Runs a task on the runtime and turns the UI loop until it is done (its UI hops run here).
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(platform::runtime(), std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) out.emplace(std::move(v));
    platform::on_ui([&] { done = true; });
  });
  if (!pump_until([&] { return done; }, std::chrono::seconds(60))) throw std::runtime_error("task did not finish");
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// The JSON text of a script's value in the view, or none.
enum class World { page, program };

// The value of a script in the page's own world, or of an expression in the program's world.
inline std::optional<std::string> eval(platform::ViewId view, const std::string& script,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                                       World world = World::page) {
  struct Outcome {
    std::optional<std::string> text;
    bool done = false;
  };
  // Marks the outcome done when the callback is gone, called or not.
  struct Flag {
    explicit Flag(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
    Flag(const Flag&) = delete;
    std::shared_ptr<Outcome> outcome;
    ~Flag() { outcome->done = true; }
  };
  auto outcome = std::make_shared<Outcome>();
  auto flag = std::make_shared<Flag>(outcome);
  auto keep = [outcome, flag](std::string text) { outcome->text = std::move(text); };
  auto handed = world == World::page ? test::evaluate_in_page_world_with_result(view, script, std::move(keep))
                                     : platform::evaluate_in_program_world_with_result(view, script, std::move(keep));
  if (!handed) return std::nullopt;
  flag.reset();
  pump_until([&] { return outcome->done; }, limit);
  return outcome->text;
}

// Runs `body` as a script of the page itself (an inline script runs at once when inserted, in the
// page's own world, whichever world the program evaluates in) and gives back what it handed to
// finish(), or none when it did not within the limit.
inline std::optional<std::string> run_in_page(platform::ViewId view, const std::string& body,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const std::string page_script =
      "(function(){var finish=function(v){document.documentElement.dataset.out=String(v)};" + body + "})()";
  const std::string insert = "(function(){var e=document.documentElement;delete e.dataset.out;"
                             "var s=document.createElement('script');s.textContent=" +
                             nlohmann::json(page_script).dump() + ";e.appendChild(s);s.remove();return 'run'})()";
  if (eval(view, insert, limit) != "\"run\"") return std::nullopt;
  std::optional<std::string> out;
  pump_until(
      [&] {
        auto text = eval(view, "document.documentElement.dataset.out === undefined ? null : document.documentElement.dataset.out");
        if (text && *text != "null") out = nlohmann::json::parse(*text).get<std::string>();
        return out.has_value();
      },
      limit);
  return out;
}

inline std::optional<std::string> eval_ours(platform::ViewId view, const std::string& expression) {
  return eval(view, expression, std::chrono::seconds(10), World::program);
}

// Stands in for what the profile reader found on a page (an empty name: none): its record in the
// program's world, which its ticks keep while the page shows no name of its own.
inline bool found_profile(platform::ViewId view, const std::string& nickname, const std::string& username) {
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : json::Value(s).dump(); };
  return eval_ours(view, "(window.__TALV_PROFILE__ = {nickname: " + text(nickname) + ", username: " + text(username) +
                             ", source: 'test', updatedAt: 1}, true)") == "true";
}

// Waits until the script's value equals the JSON text wanted.
inline bool eventually(platform::ViewId view, const std::string& script, const std::string& want,
                       std::chrono::milliseconds limit = std::chrono::seconds(15), World world = World::page) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (eval(view, script, std::chrono::seconds(10), world) == want) return true;
    pump_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace talv::testing_support

#include <filesystem>
#include <memory>

#include "commands/app_state.hpp"
#include "core/account_config.hpp"
#include "core/protect.hpp"
#include "fakes/pages/fixture_site.hpp"

#include "platform/window.hpp"

namespace talv::testing_support {

// One GTK display, one main window and one fixture site for the whole test program.
struct SessionWorld {
  platform::WindowId main;
  fakes::FixtureSite site;
};

inline SessionWorld& session_world() {
  static SessionWorld* world = [] {
    gtk_init(nullptr, nullptr);
    auto* w = new SessionWorld();
    platform::WindowConfig config;
    config.label = "main";
    config.title = "main";
    config.url = "about:blank";
    config.width = 960;
    config.height = 720;
    auto main = platform::create_window(config);
    if (!main) throw std::runtime_error(main.error());
    w->main = *main;
    fakes::start_fixture_site(w->site);
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    return w;
  }();
  return *world;
}

// A fresh data folder and AppState per test.
struct SessionState {
  test::TempFolder folder;  // WebKit may still be writing into a profile folder; its removal ignores errors
  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  SessionState() {
    session_world();
    root = folder.path();
    std::filesystem::create_directories(root / "data" / "sessions");
    protect::use_key_dir(root / "key");
    state = std::make_unique<AppState>(root / "data");
  }
  // The program's state lives until the process ends, and a task a test started may still use this
  // one after the test (a select's relayout passes run for 440 ms after it answers): it is kept,
  // emptied, so such a pass finds no view to lay out; its relays stop here.
  ~SessionState() {
    {
      std::lock_guard lock(state->relays_lock);
      state->relays.clear();
    }
    {
      std::lock_guard lock(state->open_sessions_lock);
      state->open_sessions.clear();
    }
    {
      std::lock_guard lock(state->active_account_lock);
      state->active_account.reset();
    }
    static auto* kept = new std::vector<std::unique_ptr<AppState>>;  // never destroyed, as the program's
    kept->push_back(std::move(state));
  }
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;
};

// An account whose session opens the fixture site's page at `path`.
inline AccountConfig fixture_account(std::string id, const std::string& path) {
  AccountConfig a;
  a.id = std::move(id);
  a.name = "name of " + a.id;
  a.url = session_world().site.url(path);
  return a;
}

}  // namespace talv::testing_support

#include "commands/accounts/session_bookkeeping.hpp"
#include "commands/accounts/session_identity.hpp"

namespace talv::testing_support {

// Closes every open session view of the state, forgets its entry and stops its relay.
inline void close_all_sessions(AppState& state) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state.open_sessions_lock);
    for (auto& [id, label] : state.open_sessions) ids.push_back(id);
  }
  for (auto& id : ids) {
    if (auto v = platform::find_view(accounts::session_label(id))) (void)platform::close_view(v->view);
    {
      std::lock_guard lock(state.open_sessions_lock);
      accounts::forget_session(state.open_sessions, id);
    }
    accounts::stop_relay(state, id);
  }
}

}  // namespace talv::testing_support
