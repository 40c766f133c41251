/*
 * Holds the bridge's process-wide settings (call admission, dev origin, command handler) and
 * routes each call to the handler. Calls are queued in arrival order until the gate is open and a
 * handler is set, then handed on one by one. Events for the main window are built into one script
 * text and evaluated in the main view on the UI thread.
 */
#include "platform/bridge.hpp"

#include <deque>

#include "platform/gtk_views.hpp"
#include "platform/runtime.hpp"

namespace talv::platform {
namespace {

// UI thread only.
CommandHandler command_handler;
bool gate_open = false;
std::deque<Call> held_calls;

std::string dev_server_origin;
CallAdmission admission;

}  // namespace

void set_call_admission(CallAdmission a) { admission = std::move(a); }
const CallAdmission& call_admission() { return admission; }

const CallLimits& call_limits(std::string_view label) {
  // Any label other than "main" gets the session limits.
  return label == "main" ? main_call_limits : session_call_limits;
}

void set_dev_origin(std::string origin) { dev_server_origin = std::move(origin); }
const std::string& dev_origin() { return dev_server_origin; }

void set_command_handler(CommandHandler handler) { command_handler = std::move(handler); }

// A call is held if the gate is still closed or no handler is set yet; either way it keeps its
// place behind calls already held.
void dispatch_call(Call call) {
  if (!gate_open || !command_handler) {
    held_calls.push_back(std::move(call));
    return;
  }
  command_handler(call);
}

void open_command_gate() {
  gate_open = true;
  // Without a handler the loop stops and the remaining calls stay held; later calls are held too,
  // until a handler exists and the gate is opened again.
  while (!held_calls.empty() && command_handler) {
    Call call = std::move(held_calls.front());
    held_calls.pop_front();
    command_handler(call);
  }
}

void emit_to_main(std::string_view event, const json::Value& payload) {
  // Both the event name and the payload go through dump with the replace handler, so invalid UTF-8
  // is replaced rather than thrown; the guard makes the script a no-op on a page without the IPC
  // object.
  std::string script = "window.__TALV_IPC__&&window.__TALV_IPC__.__emit(" +
                       json::Value(std::string(event)).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                       "," + payload.dump(-1, ' ', false, json::Value::error_handler_t::replace) + ");";
  // The view is looked up on the UI thread, so an event for a main window closed in the meantime
  // is dropped there.
  on_ui([script = std::move(script)] {
    auto entry = find_view("main");
    if (!entry) return;
    WebKitWebView* view = web_view(entry->view);
    if (!view) return;
    // Delivery failures are dropped: nothing waits for an event.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace talv::platform
