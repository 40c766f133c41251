// The page side of the bridge and the native side of its script messages.
#include <sys/random.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/gtk_views.hpp"
#include "platform/runtime.hpp"

namespace talv::platform {
namespace {

constexpr const char* handler_name = "talv";

// Injected at document start into the top frame. The key and the message poster are captured in
// the closure before any page script runs.
constexpr std::string_view page_object_script = R"js((function () {
  'use strict';
  if (window.__TALV_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.talv;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var key = '@KEY@';
  var listeners = new Map();
  var nextId = 1;
  function invoke(name, args) {
    var message;
    try {
      message = { key: key, name: String(name), args: args === undefined || args === null ? {} : args };
      return Promise.resolve(post(message)).then(function (text) {
        var reply = typeof text === 'string' ? JSON.parse(text) : null;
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

gboolean message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  if (!jsc_value_is_object(message)) return TRUE;
  char* raw = jsc_value_to_json(message, 0);
  if (!raw) return TRUE;
  json::Value parsed = json::Value::parse(raw, nullptr, false);
  g_free(raw);
  if (!parsed.is_object()) return TRUE;
  auto key = parsed.find("key");
  auto name = parsed.find("name");
  // Without this run's key the message is no call of ours: dropped, unanswered.
  if (key == parsed.end() || !key->is_string() || key->get_ref<const std::string&>() != bridge_key()) return TRUE;
  if (name == parsed.end() || !name->is_string()) return TRUE;

  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  Answer answer = [pending, used = false](Result<json::Value> result) mutable {
    if (std::exchange(used, true)) return;  // the channel is used once
    if (on_ui_thread())
      send_reply(pending, result);
    else
      on_ui([pending, result = std::move(result)] { send_reply(pending, result); });
  };

  // Arguments that are not an object are refused by the router, after the permission check.
  json::Value args = json::Value::object();
  if (auto a = parsed.find("args"); a != parsed.end()) args = std::move(*a);

  Caller caller;
  caller.label = label;
  if (auto entry = find_view(label)) {
    if (WebKitWebView* view = web_view(entry->view)) {
      const char* uri = webkit_web_view_get_uri(view);
      caller.uri = uri ? uri : "";
    }
  }
  caller.page = classify_page(caller.uri, caller.label, dev_origin());
  dispatch_call(Call{name->get<std::string>(), std::move(args), std::move(caller), std::move(answer)});
  return TRUE;
}

}  // namespace

const std::string& bridge_key() {
  static const std::string key = [] {
    unsigned char bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      std::fputs("talvenor: no randomness for the bridge key\n", stderr);
      std::abort();
    }
    std::string hex;
    for (unsigned char b : bytes) {
      static const char digits[] = "0123456789abcdef";
      hex.push_back(digits[b >> 4]);
      hex.push_back(digits[b & 15]);
    }
    return hex;
  }();
  return key;
}

WebKitUserContentManager* new_bridged_content_manager(const std::string& label, ViewRole) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string script(page_object_script);
  script.replace(script.find("@KEY@"), 5, bridge_key());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                        G_CALLBACK(message_cb), new std::string(label),
                        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
  return manager;
}

}  // namespace talv::platform
