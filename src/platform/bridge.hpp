#pragma once
// The command bridge as the rest of the program sees it: calls arrive here from pages, already
// checked against the permission lists, and events leave here for the main window's page.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What one web view may send. A call (command name and arguments' JSON text together) longer than
// cap_units UTF-16 units is refused unread with too_large_text. The main window's largest real calls
// (a quick-reply phrase, an account record) are far below its cap; a session page sends chat texts of
// one bubble and an empty settings read, far below its own.
struct CallLimits {
  std::size_t cap_units;
  std::string_view too_large_text;
  // The view's share of the UI thread, in units per second and in one burst; every call counts
  // per_call_units besides its own length and per_value_units for each value it carries (the parser's
// work grows with them). The page object holds calls beyond it back in the page.
  std::size_t budget_units_per_s;
  std::size_t burst_units;
};
inline constexpr std::size_t per_call_units = 16384;  // about what a small call costs, in a large one's units
inline constexpr std::size_t per_value_units = 24;     // what reading one value costs, in a string's units
inline constexpr std::size_t call_cap_units = std::size_t{8} << 20;
inline constexpr std::string_view call_too_large_text = "the call is larger than 8 MiB and was not read";
inline constexpr std::size_t session_call_cap_units = std::size_t{256} << 10;
inline constexpr std::string_view session_call_too_large_text = "the call is larger than 256 KiB and was not read";
inline constexpr CallLimits main_call_limits{call_cap_units, call_too_large_text, std::size_t{16} << 20,
                                             std::size_t{16} << 20};
inline constexpr CallLimits session_call_limits{session_call_cap_units, session_call_too_large_text,
                                                std::size_t{2} << 20, std::size_t{512} << 10};
const CallLimits& call_limits(std::string_view label);  // "main" or a session's

// Answered to a call that arrives past its view's budget (only a page that goes around its page
// object can make one); it was not read.
inline constexpr std::string_view over_budget_text =
    "the page sent more calls than the program takes from it in a second; this one was not read";

// Whether a call goes on to have its arguments read, decided from its name and caller alone: none
// admits it, a text refuses it with that answer. `grantable` names every command that some page of
// the view with this label could be admitted for; the page object sends others without arguments.
struct CallAdmission {
  std::function<std::optional<std::string>(std::string_view name, const Caller& caller)> refusal;
  std::function<std::vector<std::string>(std::string_view label)> grantable;
  // A caller's address marks, asked when its view's address changes (never per call).
  std::function<std::uint64_t(std::string_view label, std::string_view uri)> address_marks;
};
// Without one, every call is read and handed on (the handler decides). Set before views are made.
void set_call_admission(CallAdmission admission);
const CallAdmission& call_admission();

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
