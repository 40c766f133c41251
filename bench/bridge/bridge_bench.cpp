// How long one hostile message holds the UI thread, measured in real WebKit views of this run.
// A 1 ms ticker on the UI thread records the longest gap between its ticks while a case runs; the
// reference is the same figure for an ordinary small call, measured in the same run.
//   bench_bridge [--rounds N] [--scale F] [--verbose 1]   (F shrinks every payload, for a quick look;
//   verbose prints every round)
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/call_routing.hpp"
#include "platform/app_scheme.hpp"
#include "platform/bridge.hpp"
#include "platform/gtk_views.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2;
  double scale = 1.0;
  bool verbose = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--scale") scale = std::clamp(std::atof(argv[i + 1]), 0.001, 1.0);
    if (key == "--verbose") verbose = std::atoi(argv[i + 1]) != 0;
  }
  auto display = start_display();
  gtk_init(nullptr, nullptr);
  test::TempFolder folder;
  static AppState state{folder.path() / "data"};
  platform::register_app_scheme([](std::string_view path) {
    if (path == "/blank.html") return platform::SchemeReply{true, "text/html", "<!doctype html><title>b</title><p>b</p>"};
    return app::serve_asset(app::embedded_assets(), path);
  });
  platform::set_command_handler([](platform::Call& call) { app::route_call(state, call); });
  platform::open_command_gate();
  auto made = platform::create_window(
      platform::WindowConfig{"main", "bench", "talv://localhost/blank.html", 800, 600, 0, 0, false, {}});
  if (!made) {
    std::fprintf(stderr, "bench_bridge: %s\n", made.error().c_str());
    return 1;
  }
  WebKitWebView* main_view = platform::web_view(platform::find_view("main")->view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* manager = platform::new_bridged_content_manager("session-bench", platform::ViewRole::session);
  auto* session = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(session));
  platform::register_web_view("session-bench", session, platform::find_view("main")->window, false);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(session, "talv://localhost/blank.html");
  pump_until_loaded(main_view);
  pump_until_loaded(session);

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

  platform::unregister_web_view("session-bench");
  gtk_widget_destroy(window);
  return 0;
}
