// The page side of the bridge and the native side of its script messages.
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/json.hpp"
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

// Injected at document start into the top frame: for the main window into its page's world, for a
// session into the program's own world, which the page's scripts cannot see into. The key, the
// message poster and the built-ins the object relies on are captured in the closure first.
constexpr std::string_view page_object_script = R"js((function () {
  'use strict';
  if (window.__TALV_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Promise_ = Promise;
  var min = Math.min, ceil = Math.ceil;
  var clock = performance.now.bind(performance);
  var place = window.location;
  var later = window.setTimeout.bind(window);
  var key = '@KEY@';
  var cap = @CAP@;
  var tooLarge = '@TOO_LARGE@';
  // The names some page of this view may be granted; any other name is refused by the program from
  // its name alone, so its arguments stay here. null: no list, every call goes whole.
  var names = @NAMES@;
  var granted = null;
  if (names) {
    granted = Object.create(null);
    for (var n = 0; n < names.length; n++) granted[names[n]] = true;
  }
  // This view's share of the program's UI thread: calls beyond it wait here, in order, so a page
  // that loops slows only its own answers.
  var rate = @RATE@, burst = @BURST@, perCall = @PER_CALL@, perValue = @PER_VALUE@;
  var tokens = burst, stamp = clock(), waiting = [], head = 0, timer = 0;
  function pump() {
    timer = 0;
    var now = clock();
    tokens = min(burst, tokens + (now - stamp) * rate / 1000);
    stamp = now;
    while (head < waiting.length) {
      var next = waiting[head];
      // A call dearer than the whole burst goes once the burst is full, and leaves a debt.
      if (min(next.cost, burst) > tokens) {
        timer = later(pump, ceil((next.cost - tokens) * 1000 / rate));
        return;
      }
      tokens -= next.cost;
      waiting[head++] = undefined;
      next.go();
    }
    waiting = [];
    head = 0;
  }
  var listeners = new Map();
  var nextId = 1;
  // Arguments travel as JSON text made here, on the page's own thread: the native side then measures
  // a call by its length before it converts anything, and never walks a page's object graph.
  // Every value the text will hold is counted as it is written: what the program's parser makes of
  // a call grows with its values, not only with its length.
  function invoke(name, args) {
    var command, text, values = 1;
    try {
      command = String(name);
      if (granted && granted[command] !== true) {
        text = '{}';
      } else {
        try {
          values = 0;
          text = stringify(args === undefined || args === null ? {} : args, function (k, v) { values++; return v; });
        } catch (e) {
          return Promise_.reject('invalid args for command `' + command + '`: ' + String(e && e.message ? e.message : e));
        }
        if (typeof text !== 'string') text = 'null';
      }
      if (command.length + text.length > cap) return Promise_.reject(tooLarge);
      var message = { key: key, name: command, args: text, values: values };
      return new Promise_(function (resolve, reject) {
        // WebKit hands the program the frame's whole address with every message, so a long one costs
        // each call as much as its arguments do.
        var address = 0;
        try { address = place.href.length; } catch (e) {}
        waiting.push({ cost: perCall + command.length + text.length + values * perValue + address, go: function () {
          try {
            Promise_.resolve(post(message)).then(function (reply) {
              reply = typeof reply === 'string' ? parse(reply) : null;
              if (reply && reply.ok === true) return reply.value;
              throw (reply && typeof reply.error === 'string') ? reply.error : 'invalid reply';
            }).then(resolve, function (e) { reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e)); });
          } catch (e) {
            reject(String(e && e.message ? e.message : e));
          }
        } });
        if (!timer) pump();
      });
    } catch (e) {
      return Promise_.reject(String(e && e.message ? e.message : e));
    }
  }
  function listen(event, fn) {
    var id = nextId++;
    listeners.set(id, { event: String(event), fn: fn });
    return Promise_.resolve(function () { listeners.delete(id); });
  }
  function emit(event, payload) {
    Array.from(listeners.values()).forEach(function (l) {
      if (l.event !== event) return;
      try { l.fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__TALV_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
  // The main window's dialogs show their text natively: it is cut here, before it crosses.
  if (@MAIN@) {
    var dialogCap = @DIALOG_CAP@;
    var cut = function (message) {
      var t = String(message);
      if (t.length <= dialogCap) return t;
      var end = dialogCap;
      var last = t.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) end -= 1;
      return t.slice(0, end);
    };
    var alert0 = window.alert, confirm0 = window.confirm;
    window.alert = function alert(message) {
      return arguments.length ? alert0.call(window, cut(message)) : alert0.call(window);
    };
    window.confirm = function confirm(message) {
      return arguments.length ? confirm0.call(window, cut(message)) : confirm0.call(window);
    };
  }
  // Link clicks that would open a new window, or are made with Ctrl or Shift held, go to the
  // system's default program. Registered on window so that page handlers have had their turn.
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.button !== 0 || e.altKey || e.metaKey || e.defaultPrevented) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && (el.localName === 'a' || el.localName === 'area') && el.hasAttribute && el.hasAttribute('href')) { link = el; break; }
    }
    if (!link) return;
    var href = link.href;
    if (!href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var scheme;
    try { scheme = new URL(href).protocol; } catch (err) { return; }
    if (schemes.indexOf(scheme) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: href }).catch(function () {});
  }, false);
})();)js";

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

// Who calls through each label's views, kept up to date as their addresses change. UI thread only.
struct FollowedPage {
  WebKitWebView* view = nullptr;
  Caller caller;
};
std::unordered_map<std::string, FollowedPage>& followed_pages() {
  static std::unordered_map<std::string, FollowedPage> pages;
  return pages;
}

Caller classify_caller(const std::string& label, WebKitWebView* view) {
  Caller caller{label, PageKind::other, 0};
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return caller;
  // Read no further than the cap: a page may make its address as long as it likes.
  const std::size_t length = strnlen(uri, caller_address_cap_bytes + 1);
  if (length > caller_address_cap_bytes) return caller;
  const std::string_view address(uri, length);
  caller.page = classify_page(address, label, dev_origin());
  if (const auto& admission = call_admission(); admission.address_marks)
    caller.address_marks = admission.address_marks(label, address);
  return caller;
}

void uri_changed_cb(WebKitWebView* view, GParamSpec*, gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  auto& pages = followed_pages();
  auto it = pages.find(label);
  // A view whose label went to a newer view speaks for nobody.
  if (it == pages.end() || it->second.view != view) return;
  it->second.caller = classify_caller(label, view);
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
  std::string script(page_object_script);
  auto fill = [&script](std::string_view mark, std::string_view text) {
    script.replace(script.find(mark), mark.size(), text);
  };
  fill("@HANDLER@", bridge_handler_name());
  fill("@KEY@", bridge_key());
  fill("@CAP@", std::to_string(limits.cap_units));
  fill("@TOO_LARGE@", limits.too_large_text);
  fill("@NAMES@", names.dump(-1, ' ', true));
  fill("@RATE@", std::to_string(limits.budget_units_per_s));
  fill("@BURST@", std::to_string(limits.burst_units));
  fill("@PER_CALL@", std::to_string(per_call_units));
  fill("@PER_VALUE@", std::to_string(per_value_units));
  fill("@MAIN@", role == ViewRole::main ? "true" : "false");
  fill("@DIALOG_CAP@", std::to_string(dialog_text_cap_units));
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
  followed_pages()[label] = FollowedPage{view, classify_caller(label, view)};
  g_signal_connect_data(view, "notify::uri", G_CALLBACK(uri_changed_cb), new std::string(label),
                        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

void forget_caller_page(std::string_view label) {
  auto& pages = followed_pages();
  if (auto it = pages.find(std::string(label)); it != pages.end()) pages.erase(it);
}

}  // namespace talv::platform
