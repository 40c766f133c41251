// The command bridge in real WebKit web views: the page object, the run key, the caller bound
// natively per view, the permission lists and the shell's page functions.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "app/call_routing.hpp"
#include "platform/app_scheme.hpp"
#include "platform/bridge.hpp"
#include "platform/gtk_views.hpp"
#include "platform/session_view.hpp"
#include "platform/window.hpp"
#include "support/loopback_page_server.hpp"
#include "support/page_call.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> handled_names;  // every call that reached the handler, UI thread
std::vector<Caller> handled_callers;     // and who the bridge said made it

void pump(std::chrono::milliseconds how_long) {
  auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

template <class F>
bool pump_until(F done, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A session view's page object lives in the program's world; the main window's in its page's.
std::set<WebKitWebView*> session_views;
const char* bridge_world(WebKitWebView* view) { return session_views.contains(view) ? program_world : nullptr; }

// Runs an async function body where the view's page object is, or in the page's own world, and gives
// back its result as text.
std::string run_in(WebKitWebView* view, const std::string& body, const char* world) {
  test::PageCall out;
  test::start_page_call(view, body, out, world);
  EXPECT_TRUE(pump_until([&] { return out.done; })) << body.substr(0, 200);
  return out.text;
}
std::string run_js(WebKitWebView* view, const std::string& body) { return run_in(view, body, bridge_world(view)); }
std::string run_in_page_world(WebKitWebView* view, const std::string& body) { return run_in(view, body, nullptr); }

// `body` with this run's handler name and key in place of @HANDLER@ and @KEY@: the worst case, a
// script that knows both.
std::string with_secrets(std::string body) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"@HANDLER@", bridge_handler_name()},
                             std::pair<std::string, std::string>{"@KEY@", bridge_key()}})
    for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark))
      body.replace(at, mark.size(), value);
  return body;
}

// {"ok":value} or {"err":text} for one invoke from the page.
std::string invoke_js(WebKitWebView* view, const std::string& name, const std::string& args_json) {
  return run_js(view, "try { return JSON.stringify({ok: await window.__TALV_IPC__.invoke('" + name + "', " +
                          args_json + ")}); } catch (e) { return JSON.stringify({err: String(e)}); }");
}

void wait_loaded(WebKitWebView* view) {
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }));
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return typeof window.__TALV_IPC__;") == "object"; }));
}

using Millis = std::chrono::duration<double, std::milli>;

// The most the UI thread itself ran between two ticks of a 1 ms ticker while `body` runs in the view
// (what a loaded machine's other processes keep it waiting is not counted); its result too.
struct Held {
  Millis longest{};
  std::string text;
};

Held longest_hold(WebKitWebView* view, const std::string& body) {
  test::UiGapMeter meter(1ms);
  test::PageCall out;
  test::start_page_call(view, body, out, bridge_world(view));
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!out.done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(out.done) << body.substr(0, 200);
  return {meter.stop().longest_on_cpu, out.text};
}

// The quietest of a few runs: what the work itself costs, not what the machine did meanwhile.
Held least_hold(WebKitWebView* view, const std::string& body, int runs = 5) {
  Held best{Millis(1e9), ""};
  for (int i = 0; i < runs; ++i) {
    Held p = longest_hold(view, body);
    if (p.longest < best.longest) best = p;
  }
  return best;
}

// A session view of its own window, showing a loopback http page (a remote page to the lists).
struct SessionPage {
  test::LoopbackPageServer server{"<!doctype html><title>remote</title><p>remote</p>"};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string label;
  explicit SessionPage(std::string session_label) : label(std::move(session_label)) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitUserContentManager* manager = new_bridged_content_manager(label, ViewRole::session);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    g_object_unref(manager);
    connect_page_functions(view, ViewRole::session);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    register_web_view(label, view, find_view("main")->window, false);
    session_views.insert(view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, server.url().c_str());
  }
  ~SessionPage() {
    session_views.erase(view);
    unregister_web_view(label);
    gtk_widget_destroy(window);
  }
};

class Bridge : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static AppState state{"/nonexistent-bridge-test"};
    register_app_scheme([](std::string_view path) {
      if (path == "/blank.html") return SchemeReply{true, "text/html", "<!doctype html><title>t</title><p>local</p>"};
      return app::serve_asset(app::embedded_assets(), path);
    });
    set_call_admission(app::call_admission());
    set_command_handler([](Call& call) {
      handled_names.push_back(call.name);
      handled_callers.push_back(call.caller);
      // A command that loses its answer, on the UI thread or on another.
      const auto* id = call.args.is_object() && call.args.contains("id") ? &call.args["id"] : nullptr;
      if (call.name == "delete_account" && id && *id == "dropped here") {
        auto lost = std::move(call.answer);
        return;
      }
      if (call.name == "delete_account" && id && *id == "dropped elsewhere") {
        std::thread([lost = std::move(call.answer)] {}).join();
        return;
      }
      app::route_call(state, call);
    });
    open_command_gate();
    auto made = create_window(WindowConfig{"main", "bridge test", "talv://localhost/blank.html", 800, 600, 0, 0,
                                           false, {}});
    ASSERT_TRUE(made.has_value());
    main_view = web_view(find_view("main")->view);
  }
  static inline WebKitWebView* main_view = nullptr;
};

TEST_F(Bridge, LocalMainPageGetsAnswersAndErrorTexts) {
  wait_loaded(main_view);
  EXPECT_EQ(invoke_js(main_view, "delete_account", "{}"),
            R"({"err":"invalid args `id` for command `delete_account`: command delete_account missing required key id"})");
  EXPECT_EQ(invoke_js(main_view, "set_drawer_open", "{open: 'yes'}"),
            R"({"err":"invalid args `open` for command `set_drawer_open`: invalid type: string \"yes\", expected a boolean"})");
  EXPECT_EQ(invoke_js(main_view, "plugin:event|listen", "{event: 'x'}"), R"({"ok":null})");
  EXPECT_EQ(invoke_js(main_view, "List_accounts", "{}"), R"({"err":"Command List_accounts not allowed by ACL"})");
  EXPECT_EQ(invoke_js(main_view, "delete_account", "[1, 2]"),
            R"({"err":"invalid args for command `delete_account`: expected a JSON object"})");
  // Arguments the page cannot send are refused in the page, not by a crash.
  EXPECT_NE(invoke_js(main_view, "delete_account", "{id: () => 1}").find("err"), std::string::npos);
}

TEST_F(Bridge, ManyConcurrentCallsAndLargeArgumentsAllGetAnswers) {
  wait_loaded(main_view);
  std::string text = run_js(main_view, R"(
    const calls = [];
    for (let i = 0; i < 300; i++) calls.push(window.__TALV_IPC__.invoke('delete_account', {id: i}).catch(e => String(e)));
    calls.push(window.__TALV_IPC__.invoke('delete_account', {id: 'x'.repeat(10 * 1024 * 1024)}).catch(e => String(e)));
    let deep = {}; let cur = deep; for (let i = 0; i < 5000; i++) { cur.a = {}; cur = cur.a; }
    calls.push(window.__TALV_IPC__.invoke('delete_account', {id: 1, deep}).catch(e => String(e)));
    const answers = await Promise.all(calls);
    return String(answers.filter(a => typeof a === 'string' && a.length > 0).length);)");
  EXPECT_EQ(text, "302");
}

// A call whose answer the program loses still settles in the page, once, wherever it was lost.
TEST_F(Bridge, ACallWhoseAnswerIsLostStillSettlesInThePage) {
  wait_loaded(main_view);
  for (const char* where : {"dropped here", "dropped elsewhere"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(run_js(main_view, std::string("const settled = await Promise.race([") +
                                    "window.__TALV_IPC__.invoke('delete_account', {id: '" + where +
                                    "'}).then(v => 'answered ' + v, e => String(e)),"
                                    "new Promise(r => setTimeout(() => r('pending'), 5000))]);"
                                    "return settled;"),
              "the call was dropped unanswered");
  }
  // The next call is answered as ever.
  EXPECT_EQ(invoke_js(main_view, "List_accounts", "{}"), R"({"err":"Command List_accounts not allowed by ACL"})");
}

TEST_F(Bridge, MessagesWithoutTheRunKeyAreDropped) {
  wait_loaded(main_view);
  std::size_t before = handled_names.size();
  // This run's handler, as a page that somehow learnt its name would post to it.
  std::string text = run_js(main_view, "const handler = '" + bridge_handler_name() + "';" + R"(
    const h = window.webkit.messageHandlers[handler];
    const forged = [h.postMessage({key: 'guess', name: 'list_accounts', args: '{}'}),
                    h.postMessage({name: 'list_accounts', args: '{}'}),
                    h.postMessage({key: 5, name: 'list_accounts', args: '{}'}),
                    h.postMessage('list_accounts')];
    const settled = await Promise.race([Promise.allSettled(forged).then(() => 'settled'),
                                        new Promise(r => setTimeout(() => r('pending'), 500))]);
    return settled;)");
  pump(100ms);
  EXPECT_EQ(handled_names.size(), before);
  (void)text;  // WebKit may reject an unanswered reply; either way nothing reached the program
}

// A frame that could name the message handler could post anything, any size, as often as it liked; a
// call of our own page object can be any size too. Neither reaches the program; the next call answers.
TEST_F(Bridge, OversizedAndKeylessMessagesNeverReachTheProgram) {
  wait_loaded(main_view);
  // A page can name no handler of the bridge: not the old fixed one, not by listing them.
  EXPECT_EQ(run_js(main_view, R"(
    const hs = window.webkit.messageHandlers;
    const names = []; for (const n in hs) names.push(n);
    return [typeof hs.talv, Object.getOwnPropertyNames(hs).length, names.length].join(' ');)"),
            "undefined 0 0");
  // Should one ever learn this run's name, its messages without the key are still dropped unread.
  std::size_t before = handled_names.size();
  std::string text = run_js(main_view, "const handler = '" + bridge_handler_name() + "';" + R"(
    const big = 'x'.repeat(200 * 1000 * 1000);
    const h = window.webkit.messageHandlers[handler];
    h.postMessage({name: 'list_accounts', args: {text: big}}).catch(() => {});
    h.postMessage({key: big, name: 'list_accounts', args: {}}).catch(() => {});
    let refused;
    try { await window.__TALV_IPC__.invoke('not_a_command', {text: big}); refused = 'answered'; }
    catch (e) { refused = String(e); }
    const next = await window.__TALV_IPC__.invoke('get_runtime_config', {});
    return refused + ' | ' + JSON.stringify(next);)");
  // A name no grant knows goes without its arguments: refused by its name, whatever it carried.
  EXPECT_EQ(text, R"(Command not_a_command not allowed by ACL | {"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"})");
  ASSERT_EQ(handled_names.size(), before + 1);
  EXPECT_EQ(handled_names.back(), "get_runtime_config");
  // Just under the cap is still a call.
  EXPECT_EQ(invoke_js(main_view, "delete_account", "{id: 5, pad: 'y'.repeat(8 * 1024 * 1024 - 100)}"),
            R"({"err":"invalid args `id` for command `delete_account`: invalid type: integer `5`, expected a string"})");
}

// The page object measures a call before it posts it; the program measures it again, by its caller's
// cap, for a message that goes around the page object (made here with this run's key: the worst case).
TEST_F(Bridge, TheProgramMeasuresACallByItsCallersCapWhateverThePageObjectDid) {
  wait_loaded(main_view);
  SessionPage session("session-cap");
  wait_loaded(session.view);
  std::string post = R"(
    const h = window.webkit.messageHandlers['@HANDLER@'];
    const post = (name, units) => h.postMessage({key: '@KEY@', name, args: '{"text":"' + 'x'.repeat(units - name.length - 11) + '"}'})
      .then(r => JSON.parse(r)).then(r => r.ok ? 'ok' : r.error, e => 'rejected ' + e);
    return (await Promise.all([post('translate_text', @UNITS@), post('translate_text', @UNITS@ + 1)])).join(' | ');)";
  post.replace(post.find("@HANDLER@"), 9, bridge_handler_name());
  post.replace(post.find("@KEY@"), 5, bridge_key());
  struct Case {
    WebKitWebView* view;
    std::size_t cap;
    std::string_view too_large;
  } cases[] = {
      {session.view, session_call_cap_units, session_call_too_large_text},
      {main_view, call_cap_units, call_too_large_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.too_large);
    std::string body = post;
    while (body.find("@UNITS@") != std::string::npos)
      body.replace(body.find("@UNITS@"), 7, std::to_string(c.cap));
    const std::size_t before = handled_names.size();
    // At the cap the call is read (translation is off here); one unit more and it is refused unread.
    EXPECT_EQ(run_js(c.view, body), "translation disabled | " + std::string(c.too_large));
    ASSERT_EQ(handled_names.size(), before + 1);
  }
  // Through the page object the session page learns the same, without posting anything.
  const std::size_t before = handled_names.size();
  EXPECT_EQ(invoke_js(session.view, "translate_text", "{text: 'x'.repeat(256 * 1024)}"),
            R"({"err":")" + std::string(session_call_too_large_text) + R"("})");
  EXPECT_EQ(handled_names.size(), before);
}

// A refused call is refused from its name and caller before its arguments are read. A session's is
// posted around the page object (which would not even send the arguments of a name its view is never
// granted), straight to the handler in the program's world, so the program's own check is what counts;
// the main window's goes through its page object (8 M posted whole would measure WebKit's transfer).
TEST_F(Bridge, ARefusedCallCostsTheUIThreadNoMoreThanASmallOneWhateverItsSize) {
  wait_loaded(main_view);
  SessionPage session("session-refused");
  wait_loaded(session.view);
  auto posted = [](const std::string& name, std::size_t units) {
    return with_secrets("const t = JSON.stringify({t: 'x'.repeat(" + std::to_string(units) +
                        ")}); const r = JSON.parse(await window.webkit.messageHandlers['@HANDLER@'].postMessage("
                        "{key: '@KEY@', name: '" + name + "', args: t, values: 2})); return r.ok ? 'answered' : r.error;");
  };
  auto invoked = [](const std::string& name, std::size_t units) {
    return "const t = 'x'.repeat(" + std::to_string(units) + "); try { await window.__TALV_IPC__.invoke('" + name +
           "', {t}); return 'answered'; } catch (e) { return String(e); }";
  };
  struct Case {
    const char* what;
    WebKitWebView* view;
    std::string name;
    std::size_t large_units;  // five of them fit the session's burst
    std::function<std::string(const std::string&, std::size_t)> call;
  } cases[] = {
      {"a session page's list_accounts", session.view, "list_accounts", session_call_cap_units / 2, posted},
      {"a name no grant knows, from the main window", main_view, "List_accounts", 8 * 1000 * 1000, invoked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Held small = least_hold(c.view, c.call(c.name, 1000));
    const Held large = least_hold(c.view, c.call(c.name, c.large_units));
    EXPECT_EQ(small.text, "Command " + c.name + " not allowed by ACL");
    EXPECT_EQ(large.text, small.text);
    EXPECT_LT(large.longest, std::max(3 * small.longest, Millis(5))) << "1 KB: " << small.longest.count() << " ms";
  }
}

// A session page that loops admitted calls gets its answers at its own budget's pace; the program
// takes no more from it than that, and the other pages' calls are answered meanwhile.
TEST_F(Bridge, ALoopingPageSlowsOnlyItsOwnAnswers) {
  wait_loaded(main_view);
  SessionPage looping("session-loop");
  SessionPage calm("session-calm");
  wait_loaded(looping.view);
  wait_loaded(calm.view);
  const std::string probe = "await window.__TALV_IPC__.invoke('get_runtime_config', {}); return 'ok';";
  struct Probe {
    WebKitWebView* view;
    test::PageCall call;
    std::chrono::steady_clock::time_point asked;
    Millis slowest{};
    int answers = 0;
  };
  // Both quiet pages ask again as soon as they have their answer, for `span`; their slowest wait.
  auto ask_meanwhile = [&](std::chrono::milliseconds span, const std::function<bool()>& also_done) {
    Probe probes[] = {{main_view, {}, {}, {}, 0}, {calm.view, {}, {}, {}, 0}};
    for (auto& p : probes) {
      p.asked = std::chrono::steady_clock::now();
      test::start_page_call(p.view, probe, p.call, bridge_world(p.view));
    }
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end || !also_done()) {
      g_main_context_iteration(nullptr, FALSE);
      for (auto& p : probes) {
        const auto now = std::chrono::steady_clock::now();
        if (!p.call.done) {
          p.slowest = std::max(p.slowest, Millis(now - p.asked));
          continue;
        }
        EXPECT_EQ(p.call.text, "ok");
        ++p.answers;
        if (now >= end) continue;
        p.call = test::PageCall{};
        p.asked = now;
        test::start_page_call(p.view, probe, p.call, bridge_world(p.view));
      }
      std::this_thread::sleep_for(1ms);
    }
    for (auto& p : probes)
      while (!p.call.done) g_main_context_iteration(nullptr, TRUE);
    return std::max(probes[0].slowest, probes[1].slowest);
  };
  const Millis quiet = ask_meanwhile(1s, [] { return true; });

  // 20 calls of 200,000 units at once, again and again, for 3 s.
  const std::size_t before = handled_callers.size();
  test::PageCall loop;
  const auto start = std::chrono::steady_clock::now();
  test::start_page_call(looping.view, R"(
    const t = 'x'.repeat(200000), end = Date.now() + 3000;
    let answers = 0; const odd = new Set();
    while (Date.now() < end) {
      const got = await Promise.all(Array.from({length: 20}, () =>
        window.__TALV_IPC__.invoke('translate_text', {text: t}).then(() => 'answered', e => String(e))));
      for (const a of got) { answers++; if (a !== 'translation disabled') odd.add(a); }
    }
    return answers + ' ' + JSON.stringify([...odd]);)", loop, program_world);
  const Millis busy = ask_meanwhile(3s, [&] { return loop.done; });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(loop.done);
  std::size_t taken = 0;
  for (std::size_t i = before; i < handled_callers.size(); ++i) taken += handled_callers[i].label == "session-loop";
  // Every call of the loop was answered, none refused for the pace: the page object held them back.
  EXPECT_TRUE(loop.text.ends_with(" []")) << loop.text;
  EXPECT_EQ(std::to_string(taken) + " []", loop.text);
  // What the program took from it fits the session pages' budget: its burst and its rate.
  const double cost = 200000.0 + 16 + per_call_units + 2 * per_value_units;
  const double allowed = (static_cast<double>(session_call_limits.burst_units) +
                          static_cast<double>(session_call_limits.budget_units_per_s) * seconds) / cost;
  EXPECT_LE(static_cast<double>(taken), allowed + 2) << "over " << seconds << " s";
  EXPECT_LT(busy, std::max(10 * quiet, Millis(1000))) << "quiet: " << quiet.count() << " ms";

  // A long conversation: hundreds of small calls at once are all answered, none refused.
  EXPECT_EQ(run_js(looping.view, R"(
    const got = await Promise.all(Array.from({length: 300}, (_, i) =>
      window.__TALV_IPC__.invoke('translate_text', {text: 'message ' + i}).then(() => 'answered', e => String(e))));
    return String(got.filter(a => a === 'translation disabled').length);)"),
            "300");
}

// The main window's dialogs show a page's text natively: cut in the page before it crosses.
TEST_F(Bridge, MainWindowDialogTextsAreCutBeforeTheyCross) {
  wait_loaded(main_view);
  auto shown_alert = [&](const std::string& text_expr) {
    const Held p = longest_hold(main_view, "window.alert(" + text_expr + "); return 'shown';");
    GtkWidget* box = nullptr;
    EXPECT_TRUE(pump_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) box = GTK_WIDGET(w->data);
      g_list_free(windows);
      return box != nullptr;
    }));
    std::string text;
    if (box) {
      gchar* t = nullptr;
      g_object_get(box, "text", &t, nullptr);
      text = t ? t : "";
      g_free(t);
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      pump(50ms);
    }
    return std::pair{p.longest, text};
  };
  const auto [quick, short_text] = shown_alert("'删除账号？'");
  EXPECT_EQ(short_text, "删除账号？");
  // The cut keeps whole code points: the smiley that would lose its second half goes too.
  const auto [pause, long_text] = shown_alert("'y'.repeat(" + std::to_string(dialog_text_cap_units - 1) +
                                              ") + '\\u{1F600}' + 'z'.repeat(20000000)");
  EXPECT_EQ(long_text, std::string(dialog_text_cap_units - 1, 'y'));
  EXPECT_LT(pause, std::max(3 * quick, Millis(100))) << "short: " << quick.count() << " ms";
}

TEST_F(Bridge, ArgumentsNestedTooDeepAreAnsweredWithAnError) {
  wait_loaded(main_view);
  struct Case {
    int depth;
    std::string answer_begins;
  } cases[] = {
      {1000000, R"({"err":"invalid args for command `delete_account`: )"},  // the page cannot even write it
      {200, R"({"err":"invalid args for command `delete_account`: recursion limit exceeded at line 1 column )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    std::string answer = run_js(main_view, "let deep = {}; let cur = deep; for (let i = 0; i < " + std::to_string(c.depth) +
                                               "; i++) { cur.a = {}; cur = cur.a; }"
                                               " try { return JSON.stringify({ok: await window.__TALV_IPC__.invoke("
                                               "'delete_account', {id: 'x', deep})}); }"
                                               " catch (e) { return JSON.stringify({err: String(e)}); }");
    EXPECT_TRUE(answer.starts_with(c.answer_begins)) << answer.substr(0, 300);
  }
  EXPECT_EQ(invoke_js(main_view, "get_runtime_config", "{}"), R"({"ok":{"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}})");
}

TEST_F(Bridge, SessionViewOnARemotePageIsBoundToItsOwnLabel) {
  test::LoopbackPageServer server("<!doctype html><title>remote</title><a id=l target=_blank href='https://x.test/'>l</a>");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* manager = new_bridged_content_manager("session-t1", ViewRole::session);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  g_object_unref(manager);
  connect_page_functions(view, ViewRole::session);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  register_web_view("session-t1", view, find_view("main")->window, false);
  session_views.insert(view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, server.url().c_str());
  wait_loaded(view);

  EXPECT_EQ(invoke_js(view, "list_accounts", "{}"), R"({"err":"Command list_accounts not allowed by ACL"})");
  EXPECT_EQ(invoke_js(view, "list_accounts", "[1]"), R"({"err":"Command list_accounts not allowed by ACL"})");
  // Admitted, and the record keeps its declared key order on the way into the page.
  EXPECT_EQ(invoke_js(view, "get_runtime_config", "{}"), R"({"ok":{"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}})");
  EXPECT_EQ(invoke_js(view, "plugin:dialog|message", "{message: 'x'}"),
            R"({"err":"Command plugin:dialog|message not allowed by ACL"})");
  // A page that claims to be the main window changes nothing: the label comes from the view. The
  // page tries to put its own page object in place, then, holding this run's key (the worst case),
  // posts a call naming the main window in every way a message could.
  EXPECT_EQ(run_js(view, R"(
    try { window.__TALV_IPC__ = {invoke: () => 'mine'}; } catch (e) {}
    try { Object.defineProperty(window, '__TALV_IPC__', {value: {invoke: () => 'mine'}}); } catch (e) {}
    try { delete window.__TALV_IPC__; } catch (e) {}
    return String(Object.keys(window.__TALV_IPC__));)"),
            "invoke,listen,__emit");
  const std::size_t calls_before = handled_callers.size();
  std::string forge = R"(
    const h = window.webkit.messageHandlers['@HANDLER@'];
    const forged = (name) => h.postMessage({key: '@KEY@', name, args: '{}', label: 'main',
                                            caller: {label: 'main', uri: 'talv://localhost/index.html', page: 'local'}});
    try {
      return String(await forged('list_accounts')) + ' ' + String(await forged('get_runtime_config'));
    } catch (e) { return 'rejected: ' + e; })";
  forge.replace(forge.find("@HANDLER@"), 9, bridge_handler_name());  // this run's handler and key: the worst case
  forge.replace(forge.find("@KEY@"), 5, bridge_key());
  EXPECT_EQ(run_js(view, forge),
            R"({"ok":false,"error":"Command list_accounts not allowed by ACL"} )"
            R"({"ok":true,"value":{"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}})");
  // The refused call never reached the program; the admitted one came from the view, whatever it said.
  ASSERT_EQ(handled_callers.size(), calls_before + 1);
  EXPECT_EQ(handled_names.back(), "get_runtime_config");
  EXPECT_EQ(handled_callers.back().label, "session-t1");
  EXPECT_EQ(handled_callers.back().page, PageKind::remote);
  // The page object still is the bridge's own.
  EXPECT_EQ(invoke_js(view, "get_runtime_config", "{}"), R"({"ok":{"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}})");

  // alert shows nothing, confirm counts as yes, a new-window link does nothing.
  EXPECT_EQ(run_js(view, "window.alert('x'); return String(window.confirm('sure?'));"), "true");
  // This view's context has no web-process module, so its prompt reaches the program: answered as
  // cancelled, a default text given or not, with no dialog of WebKit's own.
  EXPECT_EQ(run_js(view, "return [window.prompt('标签文本：'), window.prompt('标签文本：', '默认')].map(String).join();"),
            "null,null");
  std::size_t before = handled_names.size();
  // The page's own click on the link meets the page object's handler, across the worlds.
  EXPECT_EQ(run_in_page_world(view, R"(
    let prevented = null;
    window.addEventListener('click', e => { prevented = e.defaultPrevented; });
    document.getElementById('l').click();
    return String(prevented);)"),
            "true");
  pump(200ms);
  EXPECT_EQ(handled_names.size(), before);  // the opener is refused to sessions before it reaches the program

  session_views.erase(view);
  unregister_web_view("session-t1");
  gtk_widget_destroy(window);
}

TEST_F(Bridge, MainWindowConfirmWaitsForTheNativeAnswer) {
  wait_loaded(main_view);
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      main_view, "return String(window.confirm('删除账号？'));", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        char* s = value ? jsc_value_to_string(value) : nullptr;
        o->text = s ? s : "";
        g_free(s);
        if (value) g_object_unref(value);
        o->done = true;
      },
      &out);
  // The question is a real GTK dialog; answering it is the one synthetic step here.
  GtkWidget* question = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) question = GTK_WIDGET(w->data);
    g_list_free(windows);
    return question != nullptr;
  }));
  pump(200ms);
  EXPECT_FALSE(out.done) << "the page went on before the question was answered";
  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_NO);
  ASSERT_TRUE(pump_until([&] { return out.done; }));
  EXPECT_EQ(out.text, "false");
}

// A session page's own world holds no page object and no handler: whatever a page script there
// tries, with this run's handler name and key even, nothing reaches the program.
TEST_F(Bridge, ASessionPagesOwnWorldHasNoWayToTheProgram) {
  wait_loaded(main_view);
  SessionPage session("session-own-world");
  wait_loaded(session.view);
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"the page object",
       "if (typeof window.__TALV_IPC__ === 'undefined') return 'none';"
       " return await window.__TALV_IPC__.invoke('get_runtime_config', {}).then(() => 'answered', e => String(e));"},
      {"the handler by this run's name, with the key",
       with_secrets("const hs = window.webkit && window.webkit.messageHandlers; const h = hs && hs['@HANDLER@'];"
                    " if (!h) return 'none';"
                    " return await h.postMessage({key: '@KEY@', name: 'get_runtime_config', args: '{}', values: 1})"
                    "   .then(() => 'answered', e => 'rejected ' + e);")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = handled_names.size();
    EXPECT_EQ(run_in_page_world(session.view, c.body), "none");
    pump(50ms);
    EXPECT_EQ(handled_names.size(), before);
  }
}

// Built-ins the page's world replaces are not the page object's: the cap and the pacing hold.
TEST_F(Bridge, APageReplacingItsBuiltInsChangesNothingOfThePageObject) {
  wait_loaded(main_view);
  SessionPage session("session-builtins");
  wait_loaded(session.view);
  ASSERT_EQ(run_in_page_world(session.view, R"(
    window.String = x => x;
    Array.prototype.push = function () { return 0; };
    JSON.stringify = () => '{}';
    Math.min = () => Infinity;
    performance.now = () => 0;
    window.Promise = function () {};
    return 'replaced';)"),
            "replaced");
  EXPECT_EQ(invoke_js(session.view, "translate_text", "{length: 0, big: 'x'.repeat(300000)}"),
            R"({"err":")" + std::string(session_call_too_large_text) + R"("})");
  EXPECT_EQ(run_js(session.view, R"(
    const got = await Promise.all(Array.from({length: 200}, (_, i) =>
      window.__TALV_IPC__.invoke('get_runtime_config', {}).then(() => 'answered', e => String(e))));
    return String(got.filter(a => a === 'answered').length);)"),
            "200");
}

// The caller's page is classified when the address changes, from no more than the cap of it: an
// address past the cap may call nothing, and a shorter one later may call again.
TEST_F(Bridge, AnAddressPastTheCapMayCallNothing) {
  wait_loaded(main_view);
  SessionPage session("session-address");
  wait_loaded(session.view);
  const std::size_t origin = session.server.url().size() - 1;  // up to the path's "/"
  const std::size_t at_cap = caller_address_cap_bytes - origin - 1;
  const std::string admitted = R"({"ok":{"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}})";
  const std::string refused = R"({"err":"Command get_runtime_config not allowed by ACL"})";
  struct Case {
    const char* what;
    std::size_t path_units;
    const std::string& answer;
  } cases[] = {
      {"a short path", 10, admitted},
      {"an address at the cap", at_cap, admitted},
      {"one byte past it", at_cap + 1, refused},
      {"2 M", 2000000, refused},
      {"a short path again", 12, admitted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run_in_page_world(session.view, "history.replaceState(null, '', '/' + 'a'.repeat(" +
                                                  std::to_string(c.path_units) + ")); return 'moved';"),
              "moved");
    ASSERT_TRUE(pump_until([&] {
      const char* uri = webkit_web_view_get_uri(session.view);
      return uri && std::strlen(uri) == origin + 1 + c.path_units;
    }));
    EXPECT_EQ(invoke_js(session.view, "get_runtime_config", "{}"), c.answer);
  }
}

// A loopback listener that takes connections and never answers: a load of it stays uncommitted.
struct SilentServer {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "no loopback listener";
    port = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/held"; }
};

// The caller is classed by the page committed in the view: while a load has started and is not yet
// committed, the page still shown gets nothing of the coming page's class, and a coming page's first
// call, made as its document starts, already has its own.
TEST_F(Bridge, TheCallerIsClassedByThePageCommitted) {
  wait_loaded(main_view);
  SessionPage session("session-commit");
  wait_loaded(session.view);
  const std::string admitted = R"({"ok":{"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}})";
  const std::string refused = R"({"err":"Command get_runtime_config not allowed by ACL"})";
  WebKitUserScript* first = new_top_frame_script(
      "window.__first = window.__TALV_IPC__.invoke('get_runtime_config', {})"
      ".then(v => JSON.stringify({ok: v}), e => JSON.stringify({err: String(e)}));",
      program_world);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(session.view), first);
  webkit_user_script_unref(first);
  auto show = [&](const char* what, const std::string& address) {
    if (address == "about:blank")
      webkit_web_view_load_html(session.view, "<p>no grant's kind</p>", "about:blank");
    else
      webkit_web_view_load_uri(session.view, address.c_str());
    EXPECT_TRUE(pump_until([&] {
      const char* uri = webkit_web_view_get_uri(session.view);
      return !webkit_web_view_is_loading(session.view) && uri && uri == address;
    })) << what;
    EXPECT_TRUE(pump_until([&] { return run_js(session.view, "return typeof window.__first;") == "object"; })) << what;
    return run_js(session.view, "return await window.__first;");
  };
  EXPECT_EQ(show("a page of no grant's kind", "about:blank"), refused);

  SilentServer held;
  webkit_web_view_load_uri(session.view, held.url().c_str());
  ASSERT_TRUE(pump_until([&] {
    const char* uri = webkit_web_view_get_uri(session.view);
    return webkit_web_view_is_loading(session.view) && uri && uri == held.url();
  }));
  for (int i = 0; i < 5; ++i) {
    pump(50ms);
    EXPECT_EQ(run_js(session.view, "return location.href;"), "about:blank") << "the old page is still shown";
    EXPECT_EQ(invoke_js(session.view, "get_runtime_config", "{}"), refused) << "the page shown got the coming page's class";
  }
  webkit_web_view_stop_loading(session.view);

  EXPECT_EQ(show("a remote page after it", session.server.url()), admitted);
  EXPECT_EQ(show("about:blank after a remote page", "about:blank"), refused);
  EXPECT_EQ(show("and a remote page again", session.server.url()), admitted);
}

// Calls made of tiny values cost the program what reading their values costs: the program takes no
// more of them than the budget counts with their values, and the page object paces them to it.
TEST_F(Bridge, TinyValueCallsAreCountedByTheirValues) {
  wait_loaded(main_view);
  SessionPage session("session-values");
  wait_loaded(session.view);
  struct Case {
    const char* what;
    std::string values;
    double units;  // of the arguments' text
    double count;  // values in it
  } cases[] = {
      {"86,000 empty strings", "Array(86000).fill('')", 86000 * 3 + 10, 86002},
      {"130,000 zeros", "Array(130000).fill(0)", 130000 * 2 + 10, 130002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pump(1500ms);  // the budget left by the case before refills
    const std::size_t before = handled_callers.size();
    const auto start = std::chrono::steady_clock::now();
    const std::string answers = run_js(session.view, "const text = " + c.values + R"(, end = Date.now() + 3000;
      let answers = 0, odd = 0;
      while (Date.now() < end) {
        const a = await window.__TALV_IPC__.invoke('translate_text', {text}).then(() => 'ok', e => String(e));
        answers++;
        if (a.startsWith('the page sent more calls')) odd++;
      }
      return answers + ' ' + odd;)");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t taken = 0;
    for (std::size_t i = before; i < handled_callers.size(); ++i) taken += handled_callers[i].label == session.label;
    EXPECT_EQ(answers, std::to_string(taken) + " 0") << "every call answered, none refused for the pace";
    // Whatever the program's own figure, a value costs it at least what 8 units of text do.
    const double cost = per_call_units + 14 + c.units + c.count * 8.0;
    const double allowed = (static_cast<double>(session_call_limits.burst_units) +
                            static_cast<double>(session_call_limits.budget_units_per_s) * seconds) / cost;
    EXPECT_LE(static_cast<double>(taken), std::max(allowed, 1.0) + 1) << "over " << seconds << " s";
  }
}

// WebKit hands the program the frame's address with every message: under the cap, a long address
// makes every call as dear as its length, so small calls from such a page are paced by it.
TEST_F(Bridge, ALongAddressUnderTheCapCostsEveryCallItsLength) {
  SessionPage session("session-address");
  wait_loaded(session.view);
  const std::size_t address = 30000;
  ASSERT_EQ(run_in_page_world(session.view, "history.replaceState(null, '', '?' + 'a'.repeat(" +
                                                std::to_string(address) + ")); return String(location.href.length > " +
                                                std::to_string(address) + ");"),
            "true");
  pump(1500ms);
  const std::size_t before = handled_callers.size();
  const auto start = std::chrono::steady_clock::now();
  const std::string answers = run_js(session.view, R"(const end = Date.now() + 3000;
      let answers = 0;
      while (Date.now() < end) {
        await window.__TALV_IPC__.invoke('translate_text', {text: 'x'}).catch(() => {});
        answers++;
      }
      return String(answers);)");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t taken = 0;
  for (std::size_t i = before; i < handled_callers.size(); ++i) taken += handled_callers[i].label == session.label;
  EXPECT_EQ(answers, std::to_string(taken));
  const double cost = per_call_units + address;
  const double allowed = (static_cast<double>(session_call_limits.burst_units) +
                          static_cast<double>(session_call_limits.budget_units_per_s) * seconds) / cost;
  EXPECT_LE(static_cast<double>(taken), allowed + 1) << "over " << seconds << " s";
  EXPECT_GE(taken, 2u);
}

TEST_F(Bridge, EmitToMainReachesListenersOfTheMainPage) {
  wait_loaded(main_view);
  WebKitWebView* view = web_view(find_view("main")->view);
  ASSERT_NE(view, nullptr);
  run_js(view, "window.__got = []; window.__TALV_IPC__.listen('accounts-updated', e => window.__got.push(e.payload)); return '';");
  std::thread([] { emit_to_main("accounts-updated", json::Value::array({json::Value{{"id", "a1"}}})); }).join();
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return String(window.__got.length);") == "1"; }));
  EXPECT_EQ(run_js(view, "return JSON.stringify(window.__got[0]);"), R"([{"id":"a1"}])");
}

}  // namespace
}  // namespace talv::platform
