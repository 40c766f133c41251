// The page side of the bridge and the native side of its script messages.
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/json.hpp"
#include "page_scripts.hpp"
#include "platform/gtk_views.hpp"
#include "platform/runtime.hpp"
#include "platform/session_view.hpp"

namespace talv::platform {
namespace {

// Random hex text of `bytes` bytes from the system; no randomness at all ends the process.
std::string random_hex(std::size_t bytes) {
  unsigned char buffer[32];
  if (bytes > sizeof buffer || getrandom(buffer, bytes, 0) != static_cast<ssize_t>(bytes)) {
    std::fputs("talvenor: no randomness for the bridge\n", stderr);
    std::abort();
  }
  std::string hex;
  for (std::size_t i = 0; i < bytes; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex.push_back(digits[buffer[i] >> 4]);
    hex.push_back(digits[buffer[i] & 15]);
  }
  return hex;
}

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

constexpr std::string_view dropped_answer_text = "the call was dropped unanswered";

void send_reply(PendingReply pending, const Result<json::Value>& result) {
  json::Value envelope = result ? json::Value{{"ok", true}, {"value", *result}}
                                : json::Value{{"ok", false}, {"error", result.error()}};
  std::string text = envelope.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  // The envelope travels as JSON text and is parsed in the page: a structured reply value crosses to
  // the web process without its key order, and records must keep their declared key order.
  JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
  if (value) {
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, "invalid reply");
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// A call's reply channel until it is answered: sent once, on the UI thread; one dropped unanswered
// (a task ended before its answer) still answers, so the page's promise settles and WebKit's
// references go.
struct ReplyChannel {
  PendingReply pending;
  explicit ReplyChannel(PendingReply p) : pending(p) {}
  ReplyChannel(ReplyChannel&& other) noexcept : pending(std::exchange(other.pending, {})) {}
  ReplyChannel& operator=(ReplyChannel&&) = delete;
  ~ReplyChannel() {
    if (pending.reply) send(fail(std::string(dropped_answer_text)));
  }

  void send(Result<json::Value> result) {
    const PendingReply p = std::exchange(pending, {});
    if (!p.reply) return;  // the channel is used once
    if (on_ui_thread())
      send_reply(p, result);
    else
      on_ui([p, result = std::move(result)] { send_reply(p, result); });
  }
};

// A property of a message object; the caller owns the reference.
struct Property {
  JSCValue* value = nullptr;
  Property(JSCValue* object, const char* name) : value(jsc_value_object_get_property(object, name)) {}
  ~Property() {
    if (value) g_object_unref(value);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  bool is_string() const { return value && jsc_value_is_string(value); }

  // UTF-16 units of a string, read without converting it (a primitive string answers "length").
  std::size_t units() const {
    Property length(value, "length");
    const double n = length.value && jsc_value_is_number(length.value) ? jsc_value_to_double(length.value) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  std::string text() const {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return out;
  }
};

bool carries_run_key(JSCValue* message) {
  Property key(message, "key");
  // The length first: a page may send a key of any size, and a wrong one is never converted.
  if (!key.is_string() || key.units() != bridge_key().size()) return false;
  return key.text() == bridge_key();
}

// Each view's share of the UI thread as the program counts it: twice the page object's, so that an
// honest page object, whose calls may arrive bunched up behind a busy moment, never meets it.
struct Budget {
  double units = 0;
  std::chrono::steady_clock::time_point stamp;
};

// A call dearer than the whole burst is taken once the budget is full, and leaves a debt.
bool take_from_budget(const std::string& label, const CallLimits& limits, double cost) {
  static std::unordered_map<std::string, Budget> budgets;  // UI thread only
  const double rate = 2.0 * static_cast<double>(limits.budget_units_per_s);
  const double burst = 2.0 * static_cast<double>(limits.burst_units);
  const auto now = std::chrono::steady_clock::now();
  Budget& budget = budgets.try_emplace(label, Budget{burst, now}).first->second;
  budget.units = std::min(burst, budget.units + std::chrono::duration<double>(now - budget.stamp).count() * rate);
  budget.stamp = now;
  if (budget.units < std::min(cost, burst)) return false;
  budget.units -= cost;
  return true;
}

// Who calls through each label's views, kept up to date as their pages change. UI thread only.
struct FollowedPage {
  WebKitWebView* view = nullptr;
  Caller caller;
  std::string committed_origin;  // of the page shown, as its load was committed
};
std::unordered_map<std::string, FollowedPage>& followed_pages() {
  static std::unordered_map<std::string, FollowedPage> pages;
  return pages;
}

// The view's address as far as the cap: a page may make its address as long as it likes.
std::optional<std::string_view> capped_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  const std::size_t length = strnlen(uri, caller_address_cap_bytes + 1);
  if (length > caller_address_cap_bytes) return std::nullopt;
  return std::string_view(uri, length);
}

Caller classify_caller(const std::string& label, std::optional<std::string_view> address) {
  Caller caller{label, PageKind::other, 0};
  if (!address) return caller;
  caller.page = classify_page(*address, label, dev_origin());
  if (const auto& admission = call_admission(); admission.address_marks)
    caller.address_marks = admission.address_marks(label, *address);
  return caller;
}

FollowedPage* followed(WebKitWebView* view, gpointer data) {
  auto& pages = followed_pages();
  auto it = pages.find(*static_cast<std::string*>(data));
  // A view whose label went to a newer view speaks for nobody.
  if (it == pages.end() || it->second.view != view) return nullptr;
  return &it->second;
}

void take_committed_page(FollowedPage& page) {
  const auto address = capped_address(page.view);
  page.caller = classify_caller(page.caller.label, address);
  page.committed_origin = address ? std::string(address_origin(*address)) : std::string();
}

// Finished also ends a load that failed before its commit: the address is the shown page's again.
void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  if (FollowedPage* page = followed(view, data)) take_committed_page(*page);
}

// The address also changes when a load starts: it may still be the previous page's until the load
// is committed, or already the coming page's while the old one, which may still call, is shown. Only
// a change within the shown page's origin (history, fragment) is the shown page's own; any other
// may take its calls away until the commit, never give it more.
void uri_changed_cb(WebKitWebView* view, GParamSpec*, gpointer data) {
  FollowedPage* page = followed(view, data);
  if (!page) return;
  const auto address = capped_address(view);
  Caller now = classify_caller(page->caller.label, address);
  if (address && address_origin(*address) == page->committed_origin)
    page->caller = std::move(now);
  else if (now.page != page->caller.page || now.address_marks != page->caller.address_marks)
    page->caller = Caller{page->caller.label, PageKind::other, 0};
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  // Without this run's key the message is no call of ours: dropped unanswered, before anything else
  // of it is read. Any frame that sees the handler can post such messages, of any size, again and again.
  if (!jsc_value_is_object(message) || !carries_run_key(message)) return TRUE;
  Property name(message, "name");
  Property args(message, "args");
  if (!name.is_string() || !args.is_string()) return TRUE;  // not made by our page object

  Answer answer = [channel = ReplyChannel({webkit_script_message_reply_ref(reply),
                                           JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))})](
                      Result<json::Value> result) mutable { channel.send(std::move(result)); };
  // Measured by length and values only until the call is known to go on: an oversized call, one past
  // its view's share and one the lists refuse all cost the UI thread no more than a small one.
  const CallLimits& limits = call_limits(label);
  const std::size_t units = name.units() + args.units();
  if (units > limits.cap_units) {
    answer(fail(std::string(limits.too_large_text)));
    return TRUE;
  }
  // The page object's own count of the values in the text (only it holds the key); a value takes at
  // least one unit of the text, so no count goes past the text's length.
  Property values(message, "values");
  const double counted = values.value && jsc_value_is_number(values.value) ? jsc_value_to_double(values.value) : 0;
  const double value_count = counted >= 1 ? std::min(counted, std::max(1.0, static_cast<double>(units))) : 1.0;
  if (!take_from_budget(label, limits,
                        static_cast<double>(units + per_call_units) + value_count * static_cast<double>(per_value_units))) {
    answer(fail(std::string(over_budget_text)));
    return TRUE;
  }

  Call call;
  call.name = name.text();
  const auto& pages = followed_pages();
  if (auto page = pages.find(label); page != pages.end())
    call.caller = page->second.caller;
  else
    call.caller = Caller{label, PageKind::other, 0};
  if (const auto& admission = call_admission(); admission.refusal) {
    if (auto refused = admission.refusal(call.name, call.caller)) {
      answer(fail(std::move(*refused)));
      return TRUE;
    }
  }

  call.args = json::Value::object();
  call.answer = std::move(answer);
  // A text that does not parse (nesting too deep among others) is answered after the permission check.
  if (auto parsed = json::parse(args.text()))
    call.args = std::move(*parsed);
  else
    call.args_fault = std::move(parsed.error());
  dispatch_call(std::move(call));
  return TRUE;
}

}  // namespace

const std::string& bridge_key() {
  static const std::string key = random_hex(32);
  return key;
}

const std::string& bridge_handler_name() {
  // Pages cannot list the message handlers, only name them: under a name of this run's own, no frame
  // of a page (a cross-origin one included) can post to the bridge at all, so even a message the
  // key check would drop never costs the UI thread its transfer.
  static const std::string name = "talv_" + random_hex(16);
  return name;
}

WebKitUserContentManager* new_bridged_content_manager(const std::string& label, ViewRole role) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const CallLimits& limits = call_limits(label);
  json::Value names = nullptr;
  if (const auto& admission = call_admission(); admission.grantable) names = admission.grantable(label);
  // page_object.js is a function expression; the view's settings are its one argument.
  const json::Value settings{{"handler", bridge_handler_name()},
                             {"key", bridge_key()},
                             {"cap", limits.cap_units},
                             {"tooLarge", limits.too_large_text},
                             {"names", names},
                             {"rate", limits.budget_units_per_s},
                             {"burst", limits.burst_units},
                             {"perCall", per_call_units},
                             {"perValue", per_value_units},
                             {"main", role == ViewRole::main},
                             {"dialogCap", dialog_text_cap_units}};
  std::string script(page_scripts::page_object);
  script += '(';
  script += settings.dump(-1, ' ', true);
  script += ");";
  // A session page's own world gets neither the page object nor the handler.
  const char* world = role == ViewRole::session ? program_world : nullptr;
  WebKitUserScript* user_script = new_top_frame_script(script, world);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect_data(manager, ("script-message-with-reply-received::" + bridge_handler_name()).c_str(),
                        G_CALLBACK(message_cb), new std::string(label),
                        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler_name().c_str(),
                                                                         world);
  return manager;
}

WebKitUserScript* new_top_frame_script(const std::string& source, const char* world) {
  // WebKit takes no null name for a world: the page's own has a constructor of its own.
  if (!world)
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
}

void follow_caller_page(const std::string& label, WebKitWebView* view) {
  FollowedPage& page = followed_pages()[label];
  page = FollowedPage{view, Caller{label, PageKind::other, 0}, {}};
  take_committed_page(page);
  auto forget = [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); };
  g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed_cb), new std::string(label), forget,
                        GConnectFlags(0));
  g_signal_connect_data(view, "notify::uri", G_CALLBACK(uri_changed_cb), new std::string(label), forget,
                        GConnectFlags(0));
}

void forget_caller_page(std::string_view label) {
  auto& pages = followed_pages();
  if (auto it = pages.find(std::string(label)); it != pages.end()) pages.erase(it);
}

}  // namespace talv::platform
