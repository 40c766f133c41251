// How long hostile pages hold the UI thread, measured in real WebKit views of this run.
// First single messages: a 1 ms ticker on the UI thread records the longest gap between its ticks
// while a case runs; the reference is the same figure for an ordinary small call, measured in the
// same run. Then hostile loops, each for --seconds (10) while a 5 ms timer measures the UI thread:
// its longest gap, the time it was busy (its CPU time) and how long a second
// account's page and the main window wait for the answer to a small call, asked every 100 ms.
//   bench_bridge [--rounds N] [--scale F] [--seconds S] [--verbose 1]   (F shrinks every payload,
//   for a quick look; verbose prints every round)
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "app/app_context.hpp"
#include "app/call_routing.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/profile_sync.hpp"
#include "platform/app_scheme.hpp"
#include "platform/bridge.hpp"
#include "platform/gtk_views.hpp"
#include "platform/runtime.hpp"
#include "platform/window.hpp"
#include "support/child_process.hpp"
#include "support/page_call.hpp"
#include "support/temp_folder.hpp"

using namespace talv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Ticker {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
};

gboolean tick_cb(gpointer data) {
  auto* t = static_cast<Ticker*>(data);
  auto now = Clock::now();
  t->longest = std::max(t->longest, now - t->last);
  t->last = now;
  return G_SOURCE_CONTINUE;
}

// Runs an async function body in the page; the longest UI stall while it runs, and its result.
struct Measured {
  double stall_ms = 0;
  double total_ms = 0;
  std::string text;
  bool answered = false;
};

Measured measure(WebKitWebView* view, const std::string& body, std::chrono::seconds limit) {
  test::PageCall out;
  Ticker ticker;
  const auto start = Clock::now();
  guint source = g_timeout_add(1, tick_cb, &ticker);
  test::start_page_call(view, body, out);
  while (!out.done && Clock::now() - start < limit) g_main_context_iteration(nullptr, TRUE);
  Measured m;
  m.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  g_source_remove(source);
  tick_cb(&ticker);
  m.stall_ms = std::chrono::duration<double, std::milli>(ticker.longest).count();
  m.answered = out.done;
  m.text = out.done ? out.text : "no answer within " + std::to_string(limit.count()) + " s";
  // Whatever is still in flight finishes before the next case starts.
  if (!out.done) {
    while (!out.done) g_main_context_iteration(nullptr, TRUE);
  }
  return m;
}

void pump_until_loaded(WebKitWebView* view) {
  const auto start = Clock::now();
  while (Clock::now() - start < 20s) {
    g_main_context_iteration(nullptr, FALSE);
    if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view)) {
      auto m = measure(view, "return typeof window.__TALV_IPC__;", 5s);
      if (m.text == "object") return;
    }
    g_usleep(5000);
  }
  std::fprintf(stderr, "bench_bridge: the page did not load\n");
  std::exit(1);
}

test::ChildProcess start_display() {
  if (const char* d = std::getenv("DISPLAY"); d && *d) return {};
  auto xvfb = test::spawn_with_output({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  auto display = test::read_line(xvfb, 20s);
  if (!display) throw std::runtime_error("Xvfb did not start: " + display.error());
  setenv("DISPLAY", (":" + *display).c_str(), 1);
  return xvfb;
}

// The invoke of a command, its outcome reported as short text (never the payload itself).
std::string invoke_body(const std::string& prelude, const std::string& name_expr, const std::string& args_expr) {
  return prelude +
         "try { const v = await window.__TALV_IPC__.invoke(" + name_expr + ", " + args_expr +
         "); return 'ok ' + String(JSON.stringify(v)).slice(0, 80); }"
         " catch (e) { return 'err ' + String(e).slice(0, 120); }";
}


// The UI thread while a hostile loop runs: a 5 ms timer's longest gap; the same timer asks the
// innocent views' calls. How busy the thread was is its own CPU time over the loop's.
struct UiMeter {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  std::function<void()> each_tick;
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

gboolean meter_cb(gpointer data) {
  auto* m = static_cast<UiMeter*>(data);
  const auto now = Clock::now();
  const auto gap = now - m->last;
  m->longest = std::max(m->longest, gap);
  if (m->each_tick) m->each_tick();
  // What the probes do counts as the innocent pages' own, not as a gap.
  m->last = Clock::now();
  return G_SOURCE_CONTINUE;
}

// A small call from an innocent view, asked again 100 ms after each answer: the slowest wait.
struct Prober {
  WebKitWebView* view = nullptr;
  std::string body;
  test::PageCall call;
  bool running = false;
  Clock::time_point asked;
  Clock::time_point next = Clock::now();
  Clock::duration slowest{};
  int answers = 0;
  int failures = 0;

  void step() {
    const auto now = Clock::now();
    if (running) {
      if (!call.done) {
        slowest = std::max(slowest, now - asked);
        return;
      }
      running = false;
      slowest = std::max(slowest, now - asked);
      if (call.text.starts_with("ok ")) ++answers; else ++failures;
      next = now + 100ms;
    }
    if (now < next) return;
    call = test::PageCall{};
    asked = now;
    running = true;
    test::start_page_call(view, body, call);
  }
};

struct LoopFigures {
  double longest_ms = 0;
  double busy_percent = 0;
  double other_ms = 0;
  double main_ms = 0;
  int probe_failures = 0;
  std::string outcome;
};

// Runs a page body that loops for `seconds`; `during` is called about every 5 ms on the UI thread.
LoopFigures run_loop(WebKitWebView* hostile, const std::string& body, WebKitWebView* other, WebKitWebView* main_view,
                     const std::string& probe_body, std::chrono::seconds seconds,
                     const std::function<void(Clock::duration)>& during) {
  UiMeter meter;
  Prober probes[2];
  probes[0].view = other;
  probes[1].view = main_view;
  probes[0].body = probes[1].body = probe_body;
  test::PageCall out;
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_ms();
  meter.last = start;
  meter.each_tick = [&] {
    const auto since = Clock::now() - start;
    if (since >= seconds) return;
    for (auto& p : probes) p.step();
    if (during) during(since);
  };
  guint source = g_timeout_add(5, meter_cb, &meter);
  test::start_page_call(hostile, body, out);
  while (Clock::now() - start < seconds || !out.done) {
    if (Clock::now() - start > seconds + 30s) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(source);
  const double span_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  LoopFigures f;
  f.longest_ms = std::chrono::duration<double, std::milli>(meter.longest).count();
  f.busy_percent = 100.0 * (thread_cpu_ms() - cpu_start) / span_ms;
  f.other_ms = std::chrono::duration<double, std::milli>(probes[0].slowest).count();
  f.main_ms = std::chrono::duration<double, std::milli>(probes[1].slowest).count();
  f.probe_failures = probes[0].failures + probes[1].failures;
  f.outcome = out.done ? out.text : "the page's loop did not end";
  // The innocent calls still in flight end before the next loop starts.
  for (auto& p : probes)
    while (p.running && !p.call.done) g_main_context_iteration(nullptr, TRUE);
  while (!out.done) g_main_context_iteration(nullptr, TRUE);
  return f;
}

// A page body that repeats `round` (an async expression giving an array of answers) until the time
// is up and reports its rounds and answers.
std::string looping(const std::string& prelude, const std::string& round, std::chrono::seconds seconds) {
  return prelude + "const end = Date.now() + " + std::to_string(seconds.count() * 1000) +
         "; let rounds = 0, answers = 0, errors = 0, last = '';"
         " while (Date.now() < end) {"
         "   const got = await (" + round + ");"
         "   for (const a of got) { answers++; if (!a.ok) { errors++; last = a.err; } }"
         "   rounds++;"
         " }"
         " return rounds + ' rounds, ' + answers + ' answers, ' + errors + ' of them errors' + (last ? ' (' + last.slice(0, 90) + ')' : '');";
}

std::string concurrent(int n, const std::string& name, const std::string& args) {
  return "Promise.all(Array.from({length: " + std::to_string(n) + "}, (_, i) => window.__TALV_IPC__.invoke('" + name +
         "', " + args + ").then(v => ({ok: true}), e => ({ok: false, err: String(e)}))))";
}

WebKitWebView* open_session(const std::string& label) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* manager = platform::new_bridged_content_manager(label, platform::ViewRole::session);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  platform::register_web_view(label, view, platform::find_view("main")->window, false);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "talv://localhost/blank.html");
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2;
  double scale = 1.0;
  bool verbose = false;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--scale") scale = std::clamp(std::atof(argv[i + 1]), 0.001, 1.0);
    if (key == "--verbose") verbose = std::atoi(argv[i + 1]) != 0;
    if (key == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  auto display = start_display();
  gtk_init(nullptr, nullptr);
  test::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "data");
  static AppState state{folder.path() / "data"};
  platform::register_app_scheme([](std::string_view path) {
    if (path == "/blank.html") return platform::SchemeReply{true, "text/html", "<!doctype html><title>b</title><p>b</p>"};
    return app::serve_asset(app::embedded_assets(), path);
  });
  platform::set_call_admission(app::call_admission());
  platform::set_command_handler([](platform::Call& call) { app::route_call(state, call); });
  platform::open_command_gate();
  auto made = platform::create_window(
      platform::WindowConfig{"main", "bench", "talv://localhost/blank.html", 800, 600, 0, 0, false, {}});
  if (!made) {
    std::fprintf(stderr, "bench_bridge: %s\n", made.error().c_str());
    return 1;
  }
  WebKitWebView* main_view = platform::web_view(platform::find_view("main")->view);

  WebKitWebView* session = open_session("session-bench");
  WebKitWebView* second = open_session("session-bench-2");
  pump_until_loaded(main_view);
  pump_until_loaded(session);
  pump_until_loaded(second);

  auto mb = [&](double n) { return std::to_string(static_cast<long long>(n * 1000000 * scale)); };
  struct Case {
    const char* label;
    WebKitWebView* view;
    std::string body;
  };
  const std::string handler = "const handler = '" + platform::bridge_handler_name() + "';";
  const std::string after = " await window.__TALV_IPC__.invoke('get_runtime_config', {}); return 'dropped';";
  std::vector<Case> cases = {
      {"reference: get_runtime_config from a session page", session,
       invoke_body("", "'get_runtime_config'", "{}")},
      {"translate_text with 100 MB of text (session page)", session,
       invoke_body("const big = 'x'.repeat(" + mb(100) + ");", "'translate_text'", "{text: big}")},
      {"translate_text with 8 MB of text, just under the cap (session page)", session,
       invoke_body("const big = 'x'.repeat(" + mb(8) + ");", "'translate_text'", "{text: big}")},
      {"refused list_accounts with 200 MB of arguments (session page)", session,
       invoke_body("const big = 'x'.repeat(" + mb(200) + ");", "'list_accounts'", "{text: big}")},
      {"a 10 MB command name (main page)", main_view,
       invoke_body("const big = 'x'.repeat(" + mb(10) + ");", "big", "{}")},
      {"no key and 200 MB of arguments to the handler name pages used to see, then a normal call", session,
       "const big = 'x'.repeat(" + mb(200) + ");"
       " try { window.webkit.messageHandlers.talv.postMessage({name: 'list_accounts', args: {text: big}}).catch(() => {}); }"
       " catch (e) {}" + after},
      // A frame cannot name this run's handler; these measure what is left should one ever learn it.
      {"wrong key and 200 MB of arguments to this run's handler, then a normal call", session,
       handler + "const big = 'x'.repeat(" + mb(200) + ");"
       " window.webkit.messageHandlers[handler].postMessage({key: 'guess', name: 'list_accounts', args: {text: big}})"
       ".catch(() => {});" + after},
      {"no key and 200 MB of arguments to this run's handler, then a normal call", session,
       handler + "const big = 'x'.repeat(" + mb(200) + ");"
       " window.webkit.messageHandlers[handler].postMessage({name: 'list_accounts', args: {text: big}}).catch(() => {});" +
           after},
      {"a 200 MB key to this run's handler, then a normal call", session,
       handler + "const big = 'x'.repeat(" + mb(200) + ");"
       " window.webkit.messageHandlers[handler].postMessage({key: big, name: 'list_accounts', args: {}}).catch(() => {});" +
           after},
      {"arguments nested 1,000,000 deep (main page)", main_view,
       invoke_body("let deep = {}; let cur = deep; for (let i = 0; i < " + mb(1) + "; i++) { cur.a = {}; cur = cur.a; }",
                   "'delete_account'", "{id: 'x', deep}")},
  };

  // The first calls of a view warm WebKit up; they are not what is measured.
  for (int i = 0; i < 5; ++i) {
    (void)measure(session, cases[0].body, 10s);
    (void)measure(main_view, cases[0].body, 10s);
  }
  std::vector<double> best(cases.size(), 1e300);
  std::vector<std::string> outcome(cases.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto m = measure(cases[i].view, cases[i].body, 60s);
      best[i] = std::min(best[i], m.stall_ms);
      outcome[i] = m.text;
      if (verbose)
        std::fprintf(stderr, "round %d: %s: stall %.1f ms, %.0f ms to the end: %s\n", r + 1, cases[i].label,
                     m.stall_ms, m.total_ms, m.text.c_str());
    }
  }
  const double reference = std::max(best[0], 1.0);
  std::printf("bridge: longest UI stall per message, best of %d rounds%s; reference (a small call) %.1f ms\n", rounds,
              scale < 1.0 ? " (payloads scaled down)" : "", best[0]);
  for (std::size_t i = 1; i < cases.size(); ++i)
    std::printf("bridge stall, %s: %.1f ms, %.1fx reference (%s)\n", cases[i].label, best[i], best[i] / reference,
                outcome[i].c_str());

  // Hostile loops. The hostile page is the first account's; the second account's page and the main
  // window ask get_runtime_config all along.
  const auto span = std::chrono::seconds(seconds);
  const std::string probe = invoke_body("", "'get_runtime_config'", "{}");
  AccountConfig account;
  account.id = "bench";
  account.name = "bench";
  account.url = "talv://localhost/blank.html";
  if (auto saved = accounts::save_accounts(state, {account}); !saved) {
    std::fprintf(stderr, "bench_bridge: %s\n", saved.error().c_str());
    return 1;
  }
  {
    std::lock_guard lock(state.open_sessions_lock);
    state.open_sessions["bench"] = "session-bench";
  }
  // The main window's UI syncs the profiles every 3 s; so does this run, throughout.
  int syncs_started = 0;
  auto syncs_ended = std::make_shared<int>(0);
  Clock::duration next_sync{};
  auto sync_every_3s = [&](Clock::duration since) {
    if (since < next_sync) return;
    next_sync += 3s;
    ++syncs_started;
    boost::asio::co_spawn(platform::runtime(), accounts::sync_account_profiles(state),
                          [syncs_ended](std::exception_ptr, Result<json::Value>) {
                            platform::on_ui([syncs_ended] { ++*syncs_ended; });
                          });
  };
  struct Loop {
    std::string label;
    std::string body;
    bool syncs;
  };
  const std::string mb8 = mb(8), kb250 = std::to_string(static_cast<long long>(250 * 1000 * scale));
  const std::vector<Loop> loops = {
      {"nothing hostile (reference)", looping("", "new Promise(r => setTimeout(() => r([]), 50))", span), true},
      {"20 concurrent 8 MB translate_text calls, again and again", 
       looping("const t = 'x'.repeat(" + mb8 + ");", concurrent(20, "translate_text", "{text: t}"), span), false},
      {"the same, refused (list_accounts)",
       looping("const t = 'x'.repeat(" + mb8 + ");", concurrent(20, "list_accounts", "{text: t}"), span), false},
      {"20 concurrent 250 KB translate_text calls, just under a session page's cap, again and again",
       looping("const t = 'x'.repeat(" + kb250 + ");", concurrent(20, "translate_text", "{text: t}"), span), false},
      {"1,000 concurrent small translate_text calls (a long conversation), again and again",
       looping("", concurrent(1000, "translate_text", "{text: 'message ' + i, sourceLang: 'auto', targetLang: 'en'}"),
               span), false},
      {"a 300 M-character nickname, read back by the sync every 3 s",
       "window.__TALV_PROFILE_WATCH__ = true; const big = 'N'.repeat(" +
           std::to_string(static_cast<long long>(300e6 * scale)) + ");"
           " window.__TALV_PROFILE_TICK__ = () => { window.__TALV_PROFILE__ = {nickname: big, username: null, source: 'x'}; };"
           " window.__TALV_PROFILE_TICK__();"
           " await new Promise(r => setTimeout(r, " + std::to_string(seconds * 1000) + "));"
           " return 'held its record for " + std::to_string(seconds) + " s';",
       true},
  };
  std::printf("bridge loops, %d s each (goals: longest UI gap <= 50 ms, UI busy <= 10 %%, another account's page and "
              "the main window answer within 100 ms)\n", seconds);
  for (const auto& loop : loops) {
    next_sync = {};
    const int syncs_before = syncs_started;
    auto f = run_loop(session, loop.body, second, main_view, probe, span,
                      loop.syncs ? std::function<void(Clock::duration)>(sync_every_3s) : nullptr);
    while (*syncs_ended < syncs_started) g_main_context_iteration(nullptr, TRUE);
    const bool met = f.longest_ms <= 50 && f.busy_percent <= 10 && f.other_ms <= 100 && f.main_ms <= 100 &&
                     f.probe_failures == 0;
    std::string syncs;
    if (loop.syncs) {
      auto list = accounts::load_accounts(state);
      std::size_t nick = list && !list->empty() && (*list)[0].nickname ? (*list)[0].nickname->size() : 0;
      syncs = "; " + std::to_string(syncs_started - syncs_before) + " syncs, stored nickname " + std::to_string(nick) +
              " bytes";
    }
    std::printf("bridge loop, %s: longest UI gap %.1f ms (goal <= 50), UI busy %.1f %% (goal <= 10), slowest answer to "
                "another account %.1f ms and to the main window %.1f ms (goal <= 100)%s: %s; the page: %s%s\n",
                loop.label.c_str(), f.longest_ms, f.busy_percent, f.other_ms, f.main_ms,
                f.probe_failures ? (", " + std::to_string(f.probe_failures) + " of their calls failed").c_str() : "",
                met ? "met" : "MISSED", f.outcome.c_str(), syncs.c_str());
    std::fflush(stdout);
  }
  {
    std::lock_guard lock(state.open_sessions_lock);
    state.open_sessions.clear();
  }
  platform::unregister_web_view("session-bench");
  platform::unregister_web_view("session-bench-2");
  return 0;
}
