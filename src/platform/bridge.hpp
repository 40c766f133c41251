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
  json::Value args;  // as the page sent it; the router refuses anything but an object
  Caller caller;
  Answer answer;
  std::string args_fault;  // when not empty, why the arguments could not be read (args is then {})
};

// A call (command name and arguments' JSON text together) longer than this many UTF-16 units is
// refused unread with call_too_large_text; the largest real ones (a quick-reply phrase, an account
// record) are far smaller.
inline constexpr std::size_t call_cap_units = std::size_t{8} << 20;
inline constexpr std::string_view call_too_large_text = "the call is larger than 8 MiB and was not read";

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
