#pragma once
// The command bridge as the rest of the program sees it: calls arrive here from pages, already
// checked against the permission lists, and events leave here for the main window's page.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/caller.hpp"
#include "core/json.hpp"

namespace talv::platform {

// The answer channel of one call: call it exactly once, from any thread; the bridge hops to the
// UI thread to deliver it. A success is the result as JSON, a failure the plain error text.
using Answer = std::move_only_function<void(Result<json::Value>)>;

struct Call {
  std::string name;
  json::Value args;  // always an object: the bridge refuses anything else before dispatch
  Caller caller;
  Answer answer;
};

// Takes every call on the UI thread and answers it exactly once (admission, the shell's own
// commands and the command table are the handler's business).
using CommandHandler = std::function<void(Call&)>;
void set_command_handler(CommandHandler handler);

// In a development build the main window's UI comes from this origin, which then counts as local.
void set_dev_origin(std::string origin);
const std::string& dev_origin();

// Calls that arrive before this are held and dispatched in arrival order once it is called.
void open_command_gate();

// Delivers an event to the listeners of the main window's page. Any thread; dropped when the main
// window's view does not exist. Failures of delivery are not reported.
void emit_to_main(std::string_view event, const json::Value& payload);

}  // namespace talv::platform
