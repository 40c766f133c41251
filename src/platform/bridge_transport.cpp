// The page side of the bridge and the native side of its script messages.
#include <sys/random.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "platform/gtk_views.hpp"
#include "platform/runtime.hpp"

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

// Injected at document start into the top frame. The key and the message poster are captured in
// the closure before any page script runs.
constexpr std::string_view page_object_script = R"js((function () {
  'use strict';
  if (window.__TALV_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var key = '@KEY@';
  var cap = @CAP@;
  var listeners = new Map();
  var nextId = 1;
  // Arguments travel as JSON text made here, on the page's own thread: the native side then measures
  // a call by its length before it converts anything, and never walks a page's object graph.
  function invoke(name, args) {
    var command, text;
    try {
      command = String(name);
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        return Promise.reject('invalid args for command `' + command + '`: ' + String(e && e.message ? e.message : e));
      }
      if (typeof text !== 'string') text = 'null';
      if (command.length + text.length > cap) return Promise.reject('@TOO_LARGE@');
      return Promise.resolve(post({ key: key, name: command, args: text })).then(function (reply) {
        reply = typeof reply === 'string' ? JSON.parse(reply) : null;
        if (reply && reply.ok === true) return reply.value;
        throw (reply && typeof reply.error === 'string') ? reply.error : 'invalid reply';
      });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }
  function listen(event, fn) {
    var id = nextId++;
    listeners.set(id, { event: String(event), fn: fn });
    return Promise.resolve(function () { listeners.delete(id); });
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
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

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

gboolean message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  // Without this run's key the message is no call of ours: dropped unanswered, before anything else
  // of it is read. Any frame that sees the handler can post such messages, of any size, again and again.
  if (!jsc_value_is_object(message) || !carries_run_key(message)) return TRUE;
  Property name(message, "name");
  Property args(message, "args");
  if (!name.is_string() || !args.is_string()) return TRUE;  // not made by our page object

  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  Answer answer = [pending, used = false](Result<json::Value> result) mutable {
    if (std::exchange(used, true)) return;  // the channel is used once
    if (on_ui_thread())
      send_reply(pending, result);
    else
      on_ui([pending, result = std::move(result)] { send_reply(pending, result); });
  };
  // Refused by its size alone, so an oversized call costs the UI thread nothing more.
  if (name.units() + args.units() > call_cap_units) {
    answer(fail(std::string(call_too_large_text)));
    return TRUE;
  }

  Call call;
  call.name = name.text();
  call.args = json::Value::object();
  call.answer = std::move(answer);
  // A text that does not parse (nesting too deep among others) is answered after the permission check.
  if (auto parsed = json::parse(args.text()))
    call.args = std::move(*parsed);
  else
    call.args_fault = std::move(parsed.error());

  call.caller.label = label;
  if (auto entry = find_view(label)) {
    if (WebKitWebView* view = web_view(entry->view)) {
      const char* uri = webkit_web_view_get_uri(view);
      call.caller.uri = uri ? uri : "";
    }
  }
  call.caller.page = classify_page(call.caller.uri, call.caller.label, dev_origin());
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

WebKitUserContentManager* new_bridged_content_manager(const std::string& label, ViewRole) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string script(page_object_script);
  script.replace(script.find("@HANDLER@"), 9, bridge_handler_name());
  script.replace(script.find("@KEY@"), 5, bridge_key());
  script.replace(script.find("@CAP@"), 5, std::to_string(call_cap_units));
  script.replace(script.find("@TOO_LARGE@"), 11, call_too_large_text);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect_data(manager, ("script-message-with-reply-received::" + bridge_handler_name()).c_str(),
                        G_CALLBACK(message_cb), new std::string(label),
                        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler_name().c_str(),
                                                                         nullptr);
  return manager;
}

}  // namespace talv::platform
