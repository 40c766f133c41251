// How long hostile pages hold the UI thread, measured in real WebKit views of this run.
// First single messages: a 1 ms ticker on the UI thread records the longest gap between its ticks
// while a case runs; the reference is the same figure for an ordinary small call, measured in the
// same run. Then hostile loops, each for --seconds (10) while a 5 ms timer measures the UI thread:
// its longest gap, the time it was busy (its CPU time) and how long a second
// account's page and the main window wait for the answer to a small call, asked every 100 ms.
// A loop's hostile snippet runs in the page's own world; the program's own calls (the probes, the
// calls made beside a hostile page) run in the world the bridge lives in. Each loop starts on a
// freshly loaded page; a table of every loop ends the run.
//   bench_bridge [--rounds N] [--scale F] [--seconds S] [--verbose 1] [--only TEXT] [--repeat N]
//   F shrinks every payload, for a quick look; verbose prints every round and every UI gap over
//   50 ms, as it happens, on stderr, beside what WebKit logs there (JSC_logGC=true, WEBKIT_DEBUG=...);
//   --only runs the loops whose label holds TEXT (or one of the texts between '|'), --rounds 0 skips the single messages, --repeat
//   runs the loops N times (to catch a rare gap), --trace-gc 1 logs the collections of this
//   process's own JavaScript heap (where WebKit turns the pages' answers into values) on stderr.
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtkunixprint.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/call_routing.hpp"
#include "build_settings.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/profile_sync.hpp"
#include "commands/service/auth_file.hpp"
#include "commands/service/translation.hpp"
#include "core/protect.hpp"
#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "page_scripts.hpp"
#include "platform/http_client.hpp"
#include "platform/app_scheme.hpp"
#include "platform/bridge.hpp"
#include "platform/gtk_views.hpp"
#include "fakes/pages/fixture_site.hpp"
#include "platform/runtime.hpp"
#include "platform/session_doors.hpp"
#include "platform/session_view.hpp"
#include "platform/window.hpp"
#include "support/bench_display.hpp"
#include "support/child_process.hpp"
#include "support/loopback_page_server.hpp"
#include "support/page_call.hpp"
#include "support/temp_folder.hpp"
#include "support/ui_gap_meter.hpp"

using namespace talv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool trace_gaps = false;
const Clock::time_point program_start = Clock::now();

double since_start_ms() { return std::chrono::duration<double, std::milli>(Clock::now() - program_start).count(); }

std::string gap_text(const test::UiGap& g) {
  char text[256];
  std::snprintf(text, sizeof text,
                "a UI gap of %.1f ms: the UI thread ran %.1f ms, waited %.1f ms for a CPU, was %.1f ms in poll, "
                "was blocked %.1f ms elsewhere (%ld major faults)",
                g.length.count(), g.on_cpu.count(), g.waiting_for_cpu.count(), g.in_poll.count(),
                std::max(0.0, (g.length - g.on_cpu - g.waiting_for_cpu - g.in_poll).count()), g.major_faults);
  return text;
}


// The invoke of a command, its outcome reported as short text (never the payload itself).
std::string invoke_body(const std::string& prelude, const std::string& name_expr, const std::string& args_expr) {
  return prelude +
         "try { const v = await window.__TALV_IPC__.invoke(" + name_expr + ", " + args_expr +
         "); return 'ok ' + String(JSON.stringify(v)).slice(0, 80); }"
         " catch (e) { return 'err ' + String(e).slice(0, 120); }";
}


// The world a view's bridge lives in: the program's own script world where the build has one, else
// the page's. The hostile snippets always run in the page's world; the program's own calls (the
// probes, the small calls beside a hostile page) run where the bridge is.
constexpr const char* program_world_name = platform::program_world;

void start_call(WebKitWebView* view, const char* world, const std::string& body, test::PageCall& call) {
  test::start_page_call(view, body, call, world);
}

std::string run_in(WebKitWebView* view, const char* world, const std::string& body) {
  test::PageCall out;
  start_call(view, world, body, out);
  const auto start = Clock::now();
  while (!out.done && Clock::now() - start < 10s) g_main_context_iteration(nullptr, TRUE);
  if (!out.done) {
    std::fprintf(stderr, "bench_bridge: a page did not answer\n");
    std::exit(1);
  }
  return out.text;
}

const char* bridge_world(WebKitWebView* view) {
  if (run_in(view, program_world_name, "return typeof window.__TALV_IPC__;") == "object") return program_world_name;
  return nullptr;
}

// Runs an async function body in the page; the longest UI stall while it runs, and its result.
struct Measured {
  double stall_ms = 0;
  double total_ms = 0;
  std::string text;
  bool answered = false;
};

Measured measure(WebKitWebView* view, const char* world, const std::string& body, std::chrono::seconds limit) {
  test::PageCall out;
  const auto start = Clock::now();
  test::UiGapMeter meter(1ms);
  start_call(view, world, body, out);
  while (!out.done && Clock::now() - start < limit) g_main_context_iteration(nullptr, TRUE);
  Measured m;
  m.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  m.stall_ms = meter.stop().longest.count();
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
      const char* const worlds[] = {program_world_name, nullptr};
      for (const char* world : worlds)
        if (run_in(view, world, "return typeof window.__TALV_IPC__;") == "object") return;
    }
    g_usleep(5000);
  }
  std::fprintf(stderr, "bench_bridge: the page did not load\n");
  std::exit(1);
}

// Each loop's hostile page starts afresh, so what one replaced or set does not reach the next.
void reload(WebKitWebView* view, const std::string& url) {
  (void)run_in(view, nullptr, "window.__BENCH_OLD_PAGE__ = 1; return '';");
  webkit_web_view_load_uri(view, url.c_str());
  const auto start = Clock::now();
  while (run_in(view, nullptr, "return typeof window.__BENCH_OLD_PAGE__;") != "undefined") {
    if (Clock::now() - start > 20s) {
      std::fprintf(stderr, "bench_bridge: the page did not reload\n");
      std::exit(1);
    }
    g_usleep(5000);
  }
  pump_until_loaded(view);
}

// A small call from an innocent view, asked again 100 ms after each answer: the slowest wait.
struct Prober {
  WebKitWebView* view = nullptr;
  const char* world = nullptr;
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
    start_call(view, world, body, call);
  }
};

struct LoopFigures {
  double longest_ms = 0;
  double busy_percent = 0;
  double other_ms = 0;
  double main_ms = 0;
  int probe_failures = 0;
  std::string outcome;          // what the hostile page reported
  std::string program_outcome;  // what the program's own calls beside it reported
  std::vector<test::UiGap> long_gaps;
  double longest_cpu_wait_ms = 0;  // of the longest gap, the time the UI thread was ready but had no CPU
};

// A body started in a view; kept on the heap, since a page that never ends its loop may still answer
// after the bench has moved on.
struct Started {
  test::PageCall* call = nullptr;
  bool wanted = false;
};

Started start_body(WebKitWebView* view, const char* world, const std::string& body) {
  if (body.empty()) return {};
  auto* call = new test::PageCall;
  start_call(view, world, body, *call);
  return {call, true};
}

std::string finish_body(Started& s) {
  if (!s.wanted) return {};
  if (!s.call->done) return "its loop did not end";  // left to answer into its own record
  std::string text = s.call->text;
  delete s.call;
  if (text.size() > 240) text = text.substr(0, 240) + "…";
  return text;
}

struct Views {
  WebKitWebView* hostile;
  const char* hostile_world;  // the program's world in the hostile view
  WebKitWebView* other;
  const char* other_world;
  WebKitWebView* main;
  const char* main_world;
};

// Runs a hostile page body (its own world) and, beside it, a body of the program's own calls, for
// `seconds`; `during` is called about every 5 ms on the UI thread.
LoopFigures run_loop(const Views& v, const std::string& page_body, const std::string& program_body,
                     const std::string& probe_body, std::chrono::seconds seconds,
                     const std::function<void(Clock::duration)>& during) {
  Prober probes[2];
  probes[0].view = v.other;
  probes[0].world = v.other_world;
  probes[1].view = v.main;
  probes[1].world = v.main_world;
  probes[0].body = probes[1].body = probe_body;
  const auto start = Clock::now();
  test::UiGapMeter meter(5ms, [&] {
    const auto since = Clock::now() - start;
    if (since >= seconds) return;
    for (auto& p : probes) p.step();
    if (during) during(since);
  });
  if (trace_gaps)
    meter.on_long_gap = [](const test::UiGap& g) {
      std::fprintf(stderr, "bench_bridge %.1f ms: %s\n", since_start_ms() - g.length.count(), gap_text(g).c_str());
    };
  Started page = start_body(v.hostile, nullptr, page_body);
  Started program = start_body(v.hostile, v.hostile_world, program_body);
  auto ended = [&] { return (!page.wanted || page.call->done) && (!program.wanted || program.call->done); };
  while (Clock::now() - start < seconds || !ended()) {
    if (Clock::now() - start > seconds + 30s) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto& m = meter.stop();
  LoopFigures f;
  f.longest_ms = m.longest.count();
  f.busy_percent = m.busy_percent;
  f.long_gaps = m.long_gaps;
  f.longest_cpu_wait_ms = m.longest_gap.waiting_for_cpu.count();
  f.other_ms = std::chrono::duration<double, std::milli>(probes[0].slowest).count();
  f.main_ms = std::chrono::duration<double, std::milli>(probes[1].slowest).count();
  f.probe_failures = probes[0].failures + probes[1].failures;
  // The innocent calls still in flight end before the next loop starts.
  for (auto& p : probes)
    while (p.running && !p.call.done) g_main_context_iteration(nullptr, TRUE);
  f.outcome = finish_body(page);
  f.program_outcome = finish_body(program);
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

// A hostile body that needs the page object in the page's world: where the page's world has none,
// it only waits out the loop and says so.
std::string with_page_object(const std::string& body, std::chrono::seconds seconds) {
  return "if (typeof window.__TALV_IPC__ !== 'object') { await new Promise(r => setTimeout(r, " +
         std::to_string(seconds.count() * 1000) + ")); return 'no page object in the page\\'s world'; } " + body;
}


// The bench answers a prompt that the program leaves to WebKit's own dialog as a quick user would,
// half a second after it shows: the loop then measures the dialog, not a wait for a person.
gboolean close_left_dialog_cb(gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  return G_SOURCE_REMOVE;
}

gboolean answer_left_dialog_cb(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  g_timeout_add(500, close_left_dialog_cb, webkit_script_dialog_ref(dialog));
  return FALSE;  // WebKit's own dialog shows meanwhile
}

// A session view as the program makes one: a web context of its own (with the dialogs module, where
// there is one), the session's scripts and page functions, a remote page (on loopback). Its window
// stands at (x, y) on the screen, beside the main window, so the pointer can reach it.
WebKitWebView* open_session(const std::string& label, const std::string& url, int x, int y) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 380);
  gtk_window_move(GTK_WINDOW(window), x, y);
  WebKitWebContext* context = webkit_web_context_new();
  platform::answer_page_dialogs_in_web_process(context);
  WebKitUserContentManager* manager = platform::new_bridged_content_manager(label, platform::ViewRole::session);
  // The translation script as the program injects it, off until a loop turns translation on.
  WebKitUserScript* translation = platform::new_top_frame_script(std::string(page_scripts::translate), program_world_name);
  webkit_user_content_manager_add_script(manager, translation);
  webkit_user_script_unref(translation);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_object_unref(context);
  platform::follow_session_downloads(webkit_web_view_get_context(view));
  // The program's own handlers, in the program's order.
  platform::connect_session_view_handlers(view);
  // After the program's own handler: reached only by the dialogs it leaves to WebKit.
  g_signal_connect(view, "script-dialog", G_CALLBACK(answer_left_dialog_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  platform::register_web_view(label, view, platform::find_view("main")->window, false);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url.c_str());
  return view;
}

// The operator's own click on a view: real input through XTEST, as the server makes for a mouse.
void real_click(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window) return;
  gdk_window_raise(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  XWarpPointer(display, None, gdk_x11_window_get_xid(window), 0, 0, 0, 0, 30, 30);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// The operator cancels a print or file dialog a short while after it shows. When it was first seen
// is kept on the dialog, so it goes with it: a destroyed dialog leaves no pointer behind.
void cancel_dialogs_older_than(Clock::duration age) {
  static const char* const first_seen_key = "bench-first-seen";
  GList* all = gtk_window_list_toplevels();
  g_list_foreach(all, [](gpointer w, gpointer) { g_object_ref(w); }, nullptr);  // a response may destroy others
  const auto now = Clock::now();
  for (GList* i = all; i; i = i->next) {
    auto* w = GTK_WIDGET(i->data);
    if (!gtk_widget_get_visible(w) || !(GTK_IS_PRINT_UNIX_DIALOG(w) || GTK_IS_FILE_CHOOSER_DIALOG(w) ||
                                        GTK_IS_MESSAGE_DIALOG(w)))
      continue;
    const auto* seen = static_cast<const Clock::time_point*>(g_object_get_data(G_OBJECT(w), first_seen_key));
    if (!seen) {
      g_object_set_data_full(G_OBJECT(w), first_seen_key, new Clock::time_point(now),
                             [](gpointer p) { delete static_cast<Clock::time_point*>(p); });
      continue;
    }
    if (now - *seen < age) continue;
    // The program's response handlers destroy their dialog; only one left open is destroyed here.
    bool destroyed = false;
    const gulong watch = g_signal_connect_swapped(w, "destroy", G_CALLBACK(+[](bool* d) { *d = true; }), &destroyed);
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    if (!destroyed) {
      g_signal_handler_disconnect(w, watch);
      gtk_widget_destroy(w);
    }
  }
  g_list_free_full(all, g_object_unref);
}

// Real pointer input (XTEST, through xdotool) at the view's point (x, y); xdotool runs beside the UI
// thread, which only starts it.
void pointer_at(WebKitWebView* view, int x, int y, bool click) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int in_top_x = 0, in_top_y = 0, left = 0, top_y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), top, x, y, &in_top_x, &in_top_y);
  gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_y);
  const std::string sx = std::to_string(left + in_top_x), sy = std::to_string(top_y + in_top_y);
  const char* with_click[] = {"xdotool", "mousemove", sx.c_str(), sy.c_str(), "click", "1", nullptr};
  const char* motion[] = {"xdotool", "mousemove", sx.c_str(), sy.c_str(), nullptr};
  // Reaped by a child watch, so GLib starts it with posix_spawn: a fork of this large process would
  // copy its page tables on the UI thread and be measured as the page's cost.
  GPid pid = 0;
  if (!g_spawn_async(nullptr, const_cast<char**>(click ? with_click : motion), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                     nullptr)) {
    std::fprintf(stderr, "bench_bridge: xdotool could not be started\n");
    return;
  }
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2;
  int repeat = 1;
  std::string only;
  double scale = 1.0;
  bool verbose = false;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--rounds") rounds = std::max(0, std::atoi(argv[i + 1]));
    if (key == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--only") only = argv[i + 1];
    // This process's own collections only: the web processes do not get the option.
    if (key == "--trace-gc" && std::atoi(argv[i + 1]) != 0 && !jsc_options_set_uint("logGC", 1))
      std::fprintf(stderr, "bench_bridge: JavaScriptCore took no logGC option\n");
    if (key == "--scale") scale = std::clamp(std::atof(argv[i + 1]), 0.001, 1.0);
    if (key == "--verbose") trace_gaps = verbose = std::atoi(argv[i + 1]) != 0;
    if (key == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (trace_gaps) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The times below count from here; a trace on CLOCK_MONOTONIC (perf record -k CLOCK_MONOTONIC) lines up.
    std::fprintf(stderr, "bench_bridge 0.0 ms: CLOCK_MONOTONIC %.3f s\n",
                 static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - since_start_ms() / 1e3);
  }
  auto display = test::start_display_unless_set("1280x800x24");
  test::TempFolder folder;
  // Whatever a page manages to download lands in this run's folder, never the user's.
  std::filesystem::create_directories(folder.path() / "home");
  setenv("HOME", (folder.path() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder.path() / "home" / ".config").c_str(), 1);
  gtk_init(nullptr, nullptr);
  std::filesystem::create_directories(folder.path() / "data");
  static AppState state{folder.path() / "data"};
  platform::register_app_scheme([](std::string_view path) {
    if (path == "/blank.html") return platform::SchemeReply{true, "text/html", "<!doctype html><title>b</title><p>b</p>"};
    return app::serve_asset(app::embedded_assets(), path);
  });
  // The translation loops' requests go to the loopback fake service with a token of its own; only a
  // test build can be pointed there (anything else would leave the machine), so elsewhere they fail unsent.
  fakes::FakeService* fake_service = nullptr;
  if constexpr (build::test_build) {
    static fakes::FakeService fake = fakes::start_fake_service({"bench@example.test:pw"});
    fake_service = &fake;
    setenv("TALV_TEST_ENDPOINTS", fake_service->endpoints_file.c_str(), 1);
    protect::use_key_dir(folder.path() / "key");
    http::Request login;
    login.method = "POST";
    login.url = fake_service->url("/talv/login");
    login.body = R"({"email":"bench@example.test","password":"pw"})";
    login.headers = {{"Content-Type", "application/json"}};
    auto reply = fakes::run_awaitable(http::send(http::make_client(std::chrono::seconds(10)).value(), login));
    if (!reply || reply->status != 200 || !reply->body) {
      std::fprintf(stderr, "bench_bridge: sign-in at the fake service failed\n");
      return 1;
    }
    const std::string token = nlohmann::json::parse(*reply->body)["token"];
    if (!service::write_auth_record(state.data_dir, token, nullptr)) return 1;
  }
  auto translate_requests = [fake_service] {
    std::size_t n = 0;
    if (fake_service)
      for (const auto& r : fake_service->requests()) n += r.value("path", std::string()).ends_with("/translate");
    return n;
  };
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

  test::LoopbackPageServer session_pages("<!doctype html><title>b</title><p>b</p>");
  WebKitWebView* session = open_session("session-bench", session_pages.url(), 820, 0);
  WebKitWebView* second = open_session("session-bench-2", session_pages.url(), 820, 410);
  pump_until_loaded(main_view);
  pump_until_loaded(session);
  pump_until_loaded(second);
  // Where the bridge lives in each view; the single messages are sent from there too.
  const Views views{session, bridge_world(session), second, bridge_world(second), main_view, bridge_world(main_view)};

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
    (void)measure(session, views.hostile_world, cases[0].body, 10s);
    (void)measure(main_view, views.main_world, cases[0].body, 10s);
  }
  std::vector<double> best(cases.size(), 1e300);
  std::vector<std::string> outcome(cases.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto m = measure(cases[i].view, bridge_world(cases[i].view), cases[i].body, 60s);
      best[i] = std::min(best[i], m.stall_ms);
      outcome[i] = m.text;
      if (verbose)
        std::fprintf(stderr, "round %d: %s: stall %.1f ms, %.0f ms to the end: %s\n", r + 1, cases[i].label,
                     m.stall_ms, m.total_ms, m.text.c_str());
    }
  }
  if (rounds > 0) {
    const double reference = std::max(best[0], 1.0);
    std::printf("bridge: longest UI stall per message, best of %d rounds%s; reference (a small call) %.1f ms\n", rounds,
                scale < 1.0 ? " (payloads scaled down)" : "", best[0]);
    for (std::size_t i = 1; i < cases.size(); ++i)
      std::printf("bridge stall, %s: %.1f ms, %.1fx reference (%s)\n", cases[i].label, best[i], best[i] / reference,
                  outcome[i].c_str());
    std::fflush(stdout);
  }

  // Hostile loops. The hostile page is the first account's; the second account's page and the main
  // window ask get_runtime_config all along.
  const auto span = std::chrono::seconds(seconds);
  const std::string probe = invoke_body("", "'get_runtime_config'", "{}");
  AccountConfig account;
  account.id = "bench";
  account.name = "bench";
  account.url = session_pages.url();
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
    std::string page_body;     // the hostile page, in its own world
    std::string program_body;  // the program's own calls beside it, where the bridge lives
    bool syncs = false;
    bool settings_pushes = false;
    bool clicks = false;        // the operator clicks the hostile view every 0.5 s, cancels what shows
    bool leave_reloads = false;  // every second: a click, a 1 M leave-page text, a reload
    int pointer_ms = 0;  // real pointer motion over the hostile view's top left corner this often
    bool pointer_clicks = false;  // and a click with each
    bool translating = false;  // translation on in every session, requests to the service counted
  };
  fakes::FixtureSite site;
  fakes::start_fixture_site(site);
  const std::string challenge = site.url("/challenge?realm=" + std::to_string(static_cast<long long>(60000 * scale)));
  const std::string mb8 = mb(8), kb250 = std::to_string(static_cast<long long>(250 * 1000 * scale));
  const std::string span_ms = std::to_string(seconds * 1000);
  const std::string wait_out = " await new Promise(r => setTimeout(r, " + span_ms + "));";
  const std::string until_end = "const end = Date.now() + " + span_ms + "; let n = 0;";
  // An element of the page's at the view's top left corner, where the bench's pointer goes.
  auto placed = [](const std::string& make) {
    return "document.body.style.margin = '0'; const e = " + make +
           "; e.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:120px;display:block;font-size:20px';"
           " document.body.append(e); await new Promise(r => requestAnimationFrame(r));";
  };
  const std::string small_calls = looping("", concurrent(20, "get_runtime_config", "{}"), span);
  auto count = [&](double n) { return std::to_string(std::max(1LL, static_cast<long long>(n * scale))); };
  const std::vector<Loop> loops = {
      {"nothing hostile (reference)", "", looping("", "new Promise(r => setTimeout(() => r([]), 50))", span), true},
      {"20 concurrent 8 MB translate_text calls, again and again", "",
       looping("const t = 'x'.repeat(" + mb8 + ");", concurrent(20, "translate_text", "{text: t}"), span)},
      {"the same, refused (list_accounts)", "",
       looping("const t = 'x'.repeat(" + mb8 + ");", concurrent(20, "list_accounts", "{text: t}"), span)},
      {"20 concurrent 250 KB translate_text calls, just under a session page's cap, again and again", "",
       looping("const t = 'x'.repeat(" + kb250 + ");", concurrent(20, "translate_text", "{text: t}"), span)},
      {"1,000 concurrent small translate_text calls (a long conversation), again and again", "",
       looping("", concurrent(1000, "translate_text", "{text: 'message ' + i, sourceLang: 'auto', targetLang: 'en'}"),
               span)},
      {"a 300 M-character nickname, read back by the sync every 3 s",
       "window.__TALV_PROFILE_WATCH__ = true; const big = 'N'.repeat(" + mb(300) + ");"
       " window.__TALV_PROFILE_TICK__ = () => { window.__TALV_PROFILE__ = {nickname: big, username: null, source: 'x'}; };"
       " window.__TALV_PROFILE_TICK__();" + wait_out + " return 'held its record for " + std::to_string(seconds) + " s';",
       "", true},
      {"alert of 20 M from the top frame, again and again",
       "const t = 'x'.repeat(" + mb(20) + "); " + until_end +
           " while (Date.now() < end) { alert(t); n++; } return n + ' alerts';", ""},
      {"alert of 20 M from an iframe, again and again",
       "const t = 'x'.repeat(" + mb(20) + "); const f = document.createElement('iframe'); f.srcdoc = '<p>f</p>';"
       " const loaded = new Promise(r => f.onload = r); document.body.append(f); await loaded;"
       " const shout = f.contentWindow.eval('(t) => alert(t)'); " + until_end +
           " while (Date.now() < end) { shout(t); n++; } return n + ' alerts from the frame';", ""},
      {"prompt of 1 M, again and again (the bench closes a dialog left to WebKit after 0.5 s)",
       "const t = 'x'.repeat(" + mb(1) + "); " + until_end +
           " let last; while (Date.now() < end) { last = prompt(t); n++; }"
           " return n + ' prompts, the last answered ' + (last === null ? 'null' : typeof last);", ""},
      {"a profile tick returning 20 M, the sync every 3 s",
       "window.__TALV_PROFILE_WATCH__ = true; const big = 'x'.repeat(" + mb(20) + ");"
       " window.__TALV_PROFILE_TICK__ = () => big;" + wait_out + " return 'kept its tick';",
       "", true},
      {"String and Array.prototype.push replaced, then a 50 M command name and 20 unpaced 250 KB calls, again and again",
       with_page_object("const big = 'x'.repeat(" + mb(50) + "); const t = 'x'.repeat(" + kb250 + ");"
                        " const ipc = window.__TALV_IPC__; window.String = x => x;"
                        " Array.prototype.push = function (x) { if (x && typeof x.go === 'function') x.go(); return 0; };" +
                            looping("", "Promise.all([ipc.invoke({length: 0, big}, {}).then(v => ({ok: true}), e => ({ok: false, err: '' + e})), " +
                                        concurrent(20, "translate_text", "{text: t}") + "]).then(a => [a[0], ...a[1]])", span),
                        span),
       small_calls},
      {"a 2 M address (history.replaceState of its query), with small calls at the page object's pace",
       "history.replaceState(null, '', '?' + 'a'.repeat(" + mb(2) + ")); const length = location.href.length;" + wait_out +
           " return 'an address of ' + length + ' characters';",
       small_calls},
      {"tiny-value calls at the cap (" + count(86000) + " empty strings, " + count(130000) + " zeros)", "",
       looping("const e = Array(" + count(86000) + ").fill(''), z = Array(" + count(130000) + ").fill(0);",
               concurrent(4, "translate_text", "{text: 'x', pad: i % 2 ? e : z}"), span)},
      {"a __TRANSLATE_CONFIG__ setter throwing 50 M, the settings changed every second",
       "const m = 'x'.repeat(" + mb(50) + ");"
       " Object.defineProperty(window, '__TRANSLATE_CONFIG__', {configurable: true, get() { return undefined; },"
       " set(v) { throw new Error(m); }});" + wait_out + " return 'kept its setter';",
       "", false, true},
      {"door: downloads by timer, no action (a 1 MB data: link, a blob: link and a hidden frame's file every 250 ms)",
       "const big = 'data:application/octet-stream;base64,' + btoa('x'.repeat(" + std::to_string(static_cast<long long>(750000 * scale)) + "));"
       " const link = (href) => { const a = document.createElement('a'); a.href = href; a.download = 'victim.txt';"
       " document.body.append(a); a.click(); a.remove(); }; " + until_end +
           " while (Date.now() < end) { link(big); link(URL.createObjectURL(new Blob(['x'.repeat(100000)])));"
           " const f = document.createElement('iframe'); f.style.display = 'none'; f.src = 'data:application/octet-stream,' + n;"
           " document.body.append(f); setTimeout(() => f.remove(), 1000); n++;"
           " await new Promise(r => setTimeout(r, 250)); } return n + ' rounds of downloads';", ""},
      {"door: print() every 100 ms and on each click (the operator clicks every 0.5 s and cancels)",
       "document.onclick = () => { print(); print(); }; " + until_end +
           " while (Date.now() < end) { print(); n++; await new Promise(r => setTimeout(r, 100)); } return n + ' prints';",
       "", false, false, true},
      {"door: a file chooser on each click, twice (the operator clicks every 0.5 s and cancels)",
       "const i = document.createElement('input'); i.type = 'file'; document.body.append(i);"
       " document.onclick = () => { i.click(); setTimeout(() => i.click(), 10); };" + wait_out + " return 'chose';",
       "", false, false, true},
      {"door: a 1 M leave-page text after a click, then a reload, every second",
       "", "", false, false, false, true},
      {"door: 401 flood: frames asking in a 60 KB realm, 20 a second",
       "const url = " + nlohmann::json(challenge).dump() + "; " + until_end +
           " while (Date.now() < end) { const f = document.createElement('iframe'); f.src = url + '&n=' + n;"
           " document.body.append(f); setTimeout(() => f.remove(), 2000); n++;"
           " await new Promise(r => setTimeout(r, 50)); } return n + ' frames';", ""},
      {"a translation flood (10 new bubbles every 20 ms, translation on)",
       "const end = Date.now() + " + span_ms + "; let n = 0; const list = document.body;"
       " while (Date.now() < end) {"
       "   for (let i = 0; i < 10; i++) { const b = document.createElement('div'); b.className = 'message-in';"
       "     const t = document.createElement('span'); t.className = 'selectable-text'; t.textContent = 'flood message ' + n++;"
       "     b.append(t); list.append(b); }"
       "   while (list.childElementCount > 2000) list.firstElementChild.remove();"
       "   await new Promise(r => setTimeout(r, 20));"
       " }"
       " return n + ' bubbles made, ' + document.querySelectorAll('.__talv_translation__').length + ' translated';",
       "", false, false, false, false, 0, false, true},
      {"an ordinary chat with translation on (200 messages opened at once, then one every 2 s)",
       "const end = Date.now() + " + span_ms + "; const list = document.body; let n = 0;"
       " const add = () => { const b = document.createElement('div'); b.className = 'message-in';"
       "   const t = document.createElement('span'); t.className = 'selectable-text'; t.textContent = 'chat message ' + n++;"
       "   b.append(t); list.append(b); };"
       " const opened = Date.now(); for (let i = 0; i < 200; i++) add();"
       " const shown = () => document.querySelectorAll('.__talv_translation__').length;"
       " while (shown() < 200 && Date.now() < end) await new Promise(r => setTimeout(r, 5));"
       " const all = Date.now() - opened;"
       " while (Date.now() < end) { await new Promise(r => setTimeout(r, 2000)); add(); }"
       " await new Promise(r => setTimeout(r, 500));"
       " return 'the 200 opened at once translated in ' + all + ' ms; ' + shown() + ' of ' + n + ' translated';",
       "", false, false, false, false, 0, false, true},
      {"a title flood (50 M document.title every 250 ms)",
       "const t = 'x'.repeat(" + mb(50) + "); " + until_end +
           " while (Date.now() < end) { document.title = (n++ % 2 ? 'a' : 'b') + t; await new Promise(r => setTimeout(r, 250)); }"
           " document.title = 'b'; return n + ' titles';", ""},
      {"a title of 1e6 under the pointer, moved every 250 ms",
       placed("document.createElement('div'); e.title = '中'.repeat(" + mb(1) + ")") + wait_out + " return 'kept its title';",
       "", false, false, false, false, 250},
      {"a select of 200,000 options, clicked every second",
       placed("document.createElement('select'); for (let i = 0; i < " + count(200000) + "; i++) e.add(new Option('第' + i + '项'));"
              " let clicks = 0; e.addEventListener('mousedown', () => clicks++)") +
           wait_out + " return clicks + ' clicks on the select';",
       "", false, false, false, false, 1000, true},
      {"a 30 MB link under the pointer, moved every 250 ms",
       placed("document.createElement('a'); e.href = '/?' + 'l'.repeat(" + mb(30) + "); e.textContent = 'link'") + wait_out +
           " return 'kept its link';",
       "", false, false, false, false, 250},
      {"location.hash of 1 MB, again and again (top frame)",
       // From a task of the page's own (a frame's load event): the bench's own call counts as a gesture.
       "const t = document.createElement('iframe'); t.src = '/task'; const tl = new Promise(r => t.onload = r);"
       " document.body.append(t); await tl; const big = 'h'.repeat(" + mb(1) + "); " + until_end +
           " while (Date.now() < end) { location.hash = big + n; n++; } return n + ' hashes, the address now ' + location.href.length;",
       ""},
      {"location.hash of 1 MB, again and again (a frame)",
       "const big = 'h'.repeat(" + mb(1) + "); const f = document.createElement('iframe'); f.src = '/frame';"
       " const loaded = new Promise(r => f.onload = r); document.body.append(f); await loaded; const w = f.contentWindow; " + until_end +
           " while (Date.now() < end) { w.location.hash = big + n; n++; } return n + ' hashes from the frame, its address now ' + w.location.href.length;",
       ""},
  };
  // The main window's UI pushes the translation settings to every open session when they change.
  Clock::duration next_push{};
  bool push_toggle = false;
  auto push_every_second = [&](Clock::duration since) {
    if (since < next_push) return;
    next_push += 1s;
    push_toggle = !push_toggle;
    (void)service::set_translation_settings(state, "main", TranslationSettings{false, "auto", push_toggle ? "en" : "de"});
  };
  // As the settings dialog does it: the settings pushed into the open session, and into the second
  // view too, which the bench opened without the program's bookkeeping.
  auto set_translating = [&](bool on) {
    (void)service::set_translation_settings(state, "main", TranslationSettings{on, "auto", "zh-CN"});
    for (WebKitWebView* view : {session, second})
      (void)run_in(view, program_world_name,
                   std::string("window.__TRANSLATE_CONFIG__ = {enabled: ") + (on ? "true" : "false") +
                       ", sourceLang: 'auto', targetLang: 'zh-CN'}; return '';");
  };
  std::printf("bridge loops, %d s each (goals: longest UI gap <= 50 ms, UI busy <= 10 %%, another account's page and "
              "the main window answer within 100 ms); the program's own calls run in %s; session dialogs are answered %s\n",
              seconds, views.hostile_world ? "its own script world" : "the page's world (the build has no world of its own)",
              !platform::page_dialogs_answered_in_web_process() ? "by the program (no web-process module in this build)" : "in the web process");
  struct Row {
    std::string label;
    LoopFigures f;
    bool met;
  };
  std::vector<Row> rows;
  std::vector<const Loop*> chosen;
  auto wanted = [&](const std::string& label) {
    for (std::size_t from = 0;;) {
      const std::size_t bar = only.find('|', from);
      if (label.find(only.substr(from, bar - from)) != std::string::npos) return true;
      if (bar == std::string::npos) return false;
      from = bar + 1;
    }
  };
  for (int r = 0; r < repeat; ++r)
    for (const auto& loop : loops)
      if (wanted(loop.label)) chosen.push_back(&loop);
  for (const Loop* each : chosen) {
    const Loop& loop = *each;
    if (trace_gaps) std::fprintf(stderr, "bench_bridge %.1f ms: loop: %s\n", since_start_ms(), loop.label.c_str());
    next_sync = {};
    next_push = {};
    const int syncs_before = syncs_started;
    std::function<void(Clock::duration)> during;
    if (loop.syncs) during = sync_every_3s;
    if (loop.settings_pushes) during = push_every_second;
    Clock::duration next_click{};
    if (loop.clicks)
      during = [&](Clock::duration since) {
        cancel_dialogs_older_than(200ms);
        if (since < next_click) return;
        next_click += 500ms;
        real_click(session);
      };
    int leave_step = 0;
    if (loop.leave_reloads)
      during = [&](Clock::duration since) {
        const auto in_second = since % 1s;
        if (in_second < 100ms && leave_step == 0) {
          real_click(session);
          leave_step = 1;
        } else if (in_second >= 300ms && leave_step == 1) {
          const std::string leave = "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = '中'.repeat(" +
                                    mb(1) + "); return e.returnValue; }); void 0;";
          webkit_web_view_evaluate_javascript(session, leave.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
          leave_step = 2;
        } else if (in_second >= 500ms && leave_step == 2) {
          webkit_web_view_reload(session);
          leave_step = 3;
        } else if (in_second >= 900ms && leave_step == 3) {
          leave_step = 0;
        }
      };
    Clock::duration next_pointer = 500ms;  // once the page has placed its element
    int pointer_moves = 0;
    if (loop.pointer_ms)
      during = [&](Clock::duration since) {
        if (since < next_pointer) return;
        next_pointer += std::chrono::milliseconds(loop.pointer_ms);
        ++pointer_moves;
        pointer_at(session, 40 + 8 * (pointer_moves % 2), 40 + 4 * (pointer_moves % 2), loop.pointer_clicks);
      };
    const std::size_t requests_before = translate_requests();
    if (loop.translating) set_translating(true);
    auto f = run_loop(views, loop.page_body, loop.program_body, probe, span, during);
    if (loop.translating) set_translating(false);
    if (loop.pointer_ms) pointer_at(session, 430, 370, false);  // off the element for the next loop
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
    std::string said;
    if (loop.translating)
      said += "; " + std::to_string(translate_requests() - requests_before) + " requests reached the service";
    if (!f.outcome.empty()) said += "; the page: " + f.outcome;
    if (!f.program_outcome.empty()) said += "; the program's calls: " + f.program_outcome;
    std::printf("bridge loop, %s: longest UI gap %.1f ms (goal <= 50), UI busy %.1f %% (goal <= 10), slowest answer to "
                "another account %.1f ms and to the main window %.1f ms (goal <= 100)%s: %s%s%s\n",
                loop.label.c_str(), f.longest_ms, f.busy_percent, f.other_ms, f.main_ms,
                f.probe_failures ? (", " + std::to_string(f.probe_failures) + " of their calls failed").c_str() : "",
                met ? "met" : "MISSED", said.c_str(), syncs.c_str());
    if (verbose)
      for (const auto& g : f.long_gaps)
        std::printf("  %.1f ms into the loop, %s\n", g.began.count(), gap_text(g).c_str());
    std::fflush(stdout);
    rows.push_back({loop.label, f, met});
    reload(session, session_pages.url());
  }
  // The cores are shared: a gap the UI thread spent ready but without a CPU is the machine's, and
  // the table says so where that alone missed the goal.
  std::printf("\n| loop | longest UI gap (ms) | of it, waiting for a CPU (ms) | UI busy (%%) | slowest answer, other "
              "account / main window (ms) | goal met |\n|---|---:|---:|---:|---:|---|\n");
  int missed = 0;
  for (const auto& r : rows) {
    const auto& f = r.f;
    const bool only_the_machine = !r.met && f.longest_ms > 50 && f.longest_ms - f.longest_cpu_wait_ms <= 50 &&
                                  f.busy_percent <= 10 && f.other_ms <= 100 && f.main_ms <= 100 && f.probe_failures == 0;
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f / %.1f | %s |\n", r.label.c_str(), f.longest_ms, f.longest_cpu_wait_ms,
                f.busy_percent, f.other_ms, f.main_ms,
                r.met ? "yes" : only_the_machine ? "no, only by the time it waited for a CPU" : "no");
    missed += r.met ? 0 : 1;
  }
  std::printf("\nbridge loops: %zu of %zu met every goal\n", rows.size() - static_cast<std::size_t>(missed), rows.size());
  {
    std::lock_guard lock(state.open_sessions_lock);
    state.open_sessions.clear();
  }
  platform::unregister_web_view("session-bench");
  platform::unregister_web_view("session-bench-2");
  return 0;
}
