#include "platform/session_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "platform/gtk_views.hpp"
#include "platform/helper_processes.hpp"
#include "platform/session_doors.hpp"
#include "platform/session_page_text.hpp"
#include "platform/view_growth.hpp"
#include "platform/window.hpp"

namespace talv::platform {

namespace {

// One WebKit context per profile folder while it has views, and for a while after its last view closed:
// a second data manager on the same folder while the first still lives in its network process would
// see stale cookies. Each context has a network process of its own, so an idle one is let go.
struct SessionContext {
  WebKitWebContext* context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  int views = 0;
  guint release_timer = 0;
};

constexpr guint idle_context_release_s = 3;

struct ViewState {
  GtkWidget* widget = nullptr;  // the clip holding the web view
  std::string label;
  std::string context_key;  // profile folder
  WindowId window;
  PhysicalRect bounds;
  bool shown = false;  // what the commands asked for; the cover may still keep it hidden
};

struct Sessions {
  std::map<std::string, SessionContext> contexts;  // profile folder -> context
  // Network processes of contexts let go that may still be writing into their folder on the way out.
  std::map<std::string, std::vector<pid_t>> departing;  // profile folder -> processes
  std::unordered_map<std::uint64_t, ViewState> views;
  bool covered = false;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

std::mutex bounds_lock;  // session_view_bounds may be asked from a test thread

ViewState* view_state(ViewId view) {
  auto& views = sessions().views;
  auto it = views.find(view.value);
  return it == views.end() ? nullptr : &it->second;
}

int widget_scale(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return scale > 0 ? scale : 1;
}

// The container works in logical pixels; a parked view (negative place) is hidden, not moved.
void apply_bounds(ViewState& state) {
  const int scale = widget_scale(state.widget);
  if (state.bounds.x < 0 || state.bounds.y < 0) return;
  const int w = std::max<int>(1, static_cast<int>(std::min<std::uint32_t>(state.bounds.w, 1u << 24) / scale));
  const int h = std::max<int>(1, static_cast<int>(std::min<std::uint32_t>(state.bounds.h, 1u << 24) / scale));
  place_growth_clip(state.widget, Rect{state.bounds.x / scale, state.bounds.y / scale, w, h});
}

void update_visibility(ViewState& state) {
  if (state.shown && !sessions().covered) {
    gtk_widget_show(state.widget);
  } else {
    gtk_widget_hide(state.widget);
  }
}

SessionContext& context_for(const std::filesystem::path& profile_dir) {
  auto& contexts = sessions().contexts;
  const std::string key = profile_dir.string();
  if (auto it = contexts.find(key); it != contexts.end()) {
    if (it->second.release_timer) g_source_remove(std::exchange(it->second.release_timer, 0));
    return it->second;
  }
  const std::string data = (profile_dir / "data").string();
  const std::string cache = (profile_dir / "cache").string();
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  // Without persistent storage WebKit keeps cookies in memory only and every restart logs out.
  const std::string cookies = (profile_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Sign-in pages that run in a frame of another site need their cookies; the jar is the account's own.
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(manager),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  answer_page_dialogs_in_web_process(context);
  follow_session_downloads(context);
  if constexpr (build::test_build) {
    // Test builds trust the fixture server's own certificate for its host, nothing wider.
    const char* cert_path = std::getenv("TALV_TEST_TLS_CERT");
    const char* cert_host = std::getenv("TALV_TEST_TLS_HOST");
    if (cert_path && cert_host) {
      if (GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_path, nullptr)) {
        webkit_web_context_allow_tls_certificate_for_host(context, cert, cert_host);
        g_object_unref(cert);
      }
    }
  }
  return contexts.emplace(key, SessionContext{context, manager}).first->second;
}

// The key belongs to the timer: freed when it fires or when a reopening cancels it.
void delete_key(gpointer data) { delete static_cast<std::string*>(data); }

// Forgets departed processes that have ended.
void prune_departures() {
  auto& departing = sessions().departing;
  for (auto it = departing.begin(); it != departing.end();) {
    std::erase_if(it->second, process_ended);
    it = it->second.empty() ? departing.erase(it) : std::next(it);
  }
}

// Dropping the last reference ends the context's network process once its views are gone too. That
// process still writes into the folder while it shuts down, so it is noted as departing.
void let_context_go(std::map<std::string, SessionContext>::iterator it) {
  auto& s = sessions();
  prune_departures();
  auto writers = network_processes_using(it->first);
  if (!writers.empty()) {
    auto& noted = s.departing[it->first];
    noted.insert(noted.end(), writers.begin(), writers.end());
  }
  if (it->second.release_timer) g_source_remove(std::exchange(it->second.release_timer, 0));
  g_object_unref(it->second.context);
  g_object_unref(it->second.data_manager);
  s.contexts.erase(it);
}

gboolean release_idle_context_cb(gpointer data) {
  const auto* key = static_cast<const std::string*>(data);
  auto& contexts = sessions().contexts;
  auto it = contexts.find(*key);
  if (it == contexts.end()) return G_SOURCE_REMOVE;
  it->second.release_timer = 0;
  if (it->second.views > 0) return G_SOURCE_REMOVE;
  let_context_go(it);
  return G_SOURCE_REMOVE;
}

void context_view_closed(const std::string& key) {
  auto& contexts = sessions().contexts;
  auto it = contexts.find(key);
  if (it == contexts.end() || --it->second.views > 0 || it->second.release_timer) return;
  it->second.release_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, idle_context_release_s,
                                                        release_idle_context_cb, new std::string(key), delete_key);
}

// Both bypass switches of a proxied session amount to the loopback names. A session without a proxy
// of its own follows the system's proxy settings, as the proxy test reports for it.
void apply_proxy(WebKitWebsiteDataManager* manager, const std::optional<std::string>& proxy_url) {
  if (!proxy_url) {
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    return;
  }
  const char* const bypass[] = {"127.0.0.1", "localhost", "::1", nullptr};
  auto* settings = webkit_network_proxy_settings_new(proxy_url->c_str(), bypass);
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

void apply_browser_arguments(WebKitSettings* settings, std::string_view arguments) {
  // WebRTC stays off: the ICE-handling switches ask for no leak of local addresses, and WebKit has no
  // finer knob than turning it off.
  webkit_settings_set_enable_webrtc(settings, FALSE);
  if (arguments.find("--disable-backforward-cache") != std::string_view::npos)
    webkit_settings_set_enable_page_cache(settings, FALSE);
}

// Popups and new windows are not opened inside a session.
GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Only web and inline documents load in a session; file: and the like never do.
gboolean decide_policy_cb(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_session_response(web, decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view text = uri ? uri : "";
  for (std::string_view allowed : {"http:", "https:", "about:", "data:", "blob:"}) {
    if (text.size() >= allowed.size() && g_ascii_strncasecmp(text.data(), allowed.data(), allowed.size()) == 0)
      return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct EvalRequest {
  ScriptResultFn on_result;
};

// The script's value and what it throws stay in the web process: no callback asks for the value, and
// the script's own exceptions end in its catch.
void evaluate_unanswered(WebKitWebView* web, std::string_view script, const char* world) {
  std::string wrapped = "try{\n";
  wrapped.append(script);
  wrapped += "\n}catch(e){}void 0;";
  webkit_web_view_evaluate_javascript(web, wrapped.c_str(), static_cast<gssize>(wrapped.size()), world, nullptr,
                                      nullptr, nullptr, nullptr);
}

void program_eval_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  if (!value) return;
  // Only a string made by the wrapper counts; it has been measured in the page's process already.
  if (jsc_value_is_string(value)) {
    if (char* text = jsc_value_to_string(value)) {
      std::string out(text);
      g_free(text);
      if (request->on_result) request->on_result(std::move(out));
    }
  }
  g_object_unref(value);
}

Result<WebKitWebView*> live_view(ViewId view) {
  WebKitWebView* web = web_view(view);
  if (!web) return fail("web view not found");
  return web;
}

}  // namespace

// The network process hands the URL to GLib's simple proxy resolver, which keeps no default proxy
// when the URL fails this check.
bool proxy_url_readable(const std::string& proxy_url) {
  return g_uri_is_valid(proxy_url.c_str(), G_URI_FLAGS_NONE, nullptr);
}

void connect_session_view_handlers(WebKitWebView* web) {
  connect_page_functions(web, ViewRole::session);
  bound_session_page_text(web);  // first: a long address is refused before anything reads it
  g_signal_connect(web, "create", G_CALLBACK(create_cb), nullptr);
  g_signal_connect(web, "decide-policy", G_CALLBACK(decide_policy_cb), nullptr);
  connect_session_doors(web);
}

Result<ViewId> create_session_view(WindowId host, const SessionViewSettings& settings) {
  if (!gtk_window(host)) return fail("host window not found");
  if (!main_content_host()) return fail("the main window has no content area yet");
  SessionContext& ctx = context_for(settings.profile_dir);
  ++ctx.views;
  apply_proxy(ctx.data_manager, settings.proxy_url);

  // The page's own world first, so that it sees the changed traits from its first script; then the
  // bridge's page object and the session's scripts in the program's world, in their order.
  WebKitUserContentManager* content = new_bridged_content_manager(settings.label, ViewRole::session);
  auto add_scripts = [content](const std::vector<std::string>& sources, const char* world) {
    for (const auto& source : sources) {
      WebKitUserScript* script = new_top_frame_script(source, world);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  };
  add_scripts(settings.page_world_scripts, nullptr);
  add_scripts(settings.scripts, program_world);
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_user_agent(web_settings, settings.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  apply_browser_arguments(web_settings, settings.browser_arguments);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.context,
                                              "user-content-manager", content, "settings", web_settings, nullptr));
  g_object_unref(content);
  g_object_unref(web_settings);
  auto* web = WEBKIT_WEB_VIEW(widget);
  connect_session_view_handlers(web);

  const ViewId id = register_web_view(settings.label, web, host, false);
  GtkWidget* clip = new_growth_clip(widget);  // placed, shown and destroyed in the view's stead
  ViewState state{clip, settings.label, settings.profile_dir.string(), host, settings.bounds, false};
  add_child_view(clip, Rect{0, 0, 1, 1});
  gtk_widget_hide(clip);
  {
    std::lock_guard lock(bounds_lock);
    auto& stored = sessions().views[id.value] = std::move(state);
    apply_bounds(stored);
  }
  webkit_web_view_load_uri(web, settings.address.c_str());
  return id;
}

Result<void> close_view(ViewId view) {
  ViewState* state = view_state(view);
  if (!state) return fail("web view not found");
  GtkWidget* widget = state->widget;
  const std::string label = state->label;
  const std::string context_key = state->context_key;
  {
    std::lock_guard lock(bounds_lock);
    sessions().views.erase(view.value);
  }
  if (auto entry = find_view(label); entry && entry->view == view) unregister_web_view(label);
  // Destroying the view ends its web process; the context follows once it has been idle a while.
  gtk_widget_destroy(widget);
  context_view_closed(context_key);
  return {};
}

Result<void> show_view(ViewId view) {
  ViewState* state = view_state(view);
  if (!state) return fail("web view not found");
  state->shown = true;
  update_visibility(*state);
  return {};
}

Result<void> hide_view(ViewId view) {
  ViewState* state = view_state(view);
  if (!state) return fail("web view not found");
  state->shown = false;
  update_visibility(*state);
  return {};
}

Result<void> set_view_position(ViewId view, std::int32_t x, std::int32_t y) {
  ViewState* state = view_state(view);
  if (!state) return fail("web view not found");
  std::lock_guard lock(bounds_lock);
  state->bounds.x = x;
  state->bounds.y = y;
  apply_bounds(*state);
  return {};
}

Result<void> set_view_size(ViewId view, std::uint32_t w, std::uint32_t h) {
  ViewState* state = view_state(view);
  if (!state) return fail("web view not found");
  std::lock_guard lock(bounds_lock);
  state->bounds.w = w;
  state->bounds.h = h;
  apply_bounds(*state);
  return {};
}

void when_view_placed(ViewId view, std::move_only_function<void()> done) {
  ViewState* state = view_state(view);
  if (!state) {
    done();
    return;
  }
  when_growth_shown(state->widget, std::move(done));
}

std::optional<PhysicalRect> session_view_bounds(ViewId view) {
  std::lock_guard lock(bounds_lock);
  ViewState* state = view_state(view);
  if (!state) return std::nullopt;
  return state->bounds;
}

bool session_view_visible(ViewId view) {
  ViewState* state = view_state(view);
  return state && gtk_widget_get_visible(state->widget);
}

Result<double> window_scale_factor(WindowId window) {
  GtkWindow* win = gtk_window(window);
  if (!win) return fail("window not found");
  return static_cast<double>(widget_scale(GTK_WIDGET(win)));
}

Result<std::pair<std::uint32_t, std::uint32_t>> window_inner_size(WindowId window) {
  auto area = client_area(window);
  if (!area) return fail("window not found");
  return std::pair{static_cast<std::uint32_t>(std::lround(std::max(area->width, 0) * area->scale)),
                   static_cast<std::uint32_t>(std::lround(std::max(area->height, 0) * area->scale))};
}

std::vector<WindowId> all_windows() {
  std::vector<WindowId> out;
  if (auto main = find_window("main")) out.push_back(*main);
  return out;
}

Result<void> evaluate_script(ViewId view, std::string_view script) {
  auto web = live_view(view);
  if (!web) return fail(web.error());
  evaluate_unanswered(*web, script, nullptr);
  return {};
}

Result<void> evaluate_in_program_world(ViewId view, std::string_view script) {
  auto web = live_view(view);
  if (!web) return fail(web.error());
  evaluate_unanswered(*web, script, program_world);
  return {};
}

Result<void> evaluate_in_program_world_with_result(ViewId view, std::string_view expression,
                                                   ScriptResultFn on_result) {
  auto web = live_view(view);
  if (!web) return fail(web.error());
  // JSON and String here are the program world's own; the page cannot replace them.
  std::string wrapped = "(function(){try{var t=JSON.stringify((\n";
  wrapped.append(expression);
  wrapped += "\n));if(t===undefined)return 'null';return typeof t==='string'&&t.length<=" +
             std::to_string(program_result_cap_units) + "?t:null;}catch(e){return null;}})()";
  auto* request = new EvalRequest{std::move(on_result)};
  webkit_web_view_evaluate_javascript(*web, wrapped.c_str(), static_cast<gssize>(wrapped.size()), program_world,
                                      nullptr, nullptr, program_eval_done_cb, request);
  return {};
}

namespace {

constexpr auto departure_poll_ms = 50;
constexpr auto departure_limit = std::chrono::seconds(10);

struct DepartureWait {
  std::string key;
  std::chrono::steady_clock::time_point deadline;
  std::move_only_function<void()> done;
};

gboolean departure_poll_cb(gpointer data) {
  auto* wait = static_cast<DepartureWait*>(data);
  prune_departures();
  const auto& departing = sessions().departing;
  if (departing.contains(wait->key) && std::chrono::steady_clock::now() < wait->deadline) return G_SOURCE_CONTINUE;
  auto done = std::move(wait->done);
  delete wait;
  done();
  return G_SOURCE_REMOVE;
}

}  // namespace

void end_session_context(const std::filesystem::path& profile_dir, std::move_only_function<void()> done) {
  auto& s = sessions();
  const std::string key = profile_dir.string();
  if (auto it = s.contexts.find(key); it != s.contexts.end()) {
    if (it->second.views > 0) {
      // Still shown somewhere: the context stays, and only what it holds of the folder is dropped.
      auto* pending = new std::move_only_function<void()>(std::move(done));
      webkit_website_data_manager_clear(
          it->second.data_manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::move_only_function<void()>> finish(
                static_cast<std::move_only_function<void()>*>(data));
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            (*finish)();
          },
          pending);
      return;
    }
    let_context_go(it);
  }
  prune_departures();
  if (!s.departing.contains(key)) {
    done();
    return;
  }
  g_timeout_add(departure_poll_ms, departure_poll_cb,
                new DepartureWait{key, std::chrono::steady_clock::now() + departure_limit, std::move(done)});
}

bool has_session_context(const std::filesystem::path& profile_dir) {
  return sessions().contexts.contains(profile_dir.string());
}

void set_sessions_covered(bool covered) {
  auto& s = sessions();
  s.covered = covered;
  for (auto& [id, state] : s.views) update_visibility(state);
}

bool sessions_covered() { return sessions().covered; }

}  // namespace talv::platform
