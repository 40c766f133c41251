#include "app/call_routing.hpp"

#include "app/command_table.hpp"
#include "app/permissions.hpp"
#include "app/translation_pace.hpp"
#include "platform/shell_commands.hpp"

namespace talv::app {

void route_call(AppState& state, platform::Call& call) {
  if (!admitted(call.name, call.caller)) {
    call.answer(fail(refusal_text(call.name)));
    return;
  }
  // The lists decide first: a refused caller learns nothing about its arguments.
  if (!call.args_fault.empty()) {
    call.answer(fail("invalid args for command `" + call.name + "`: " + call.args_fault));
    return;
  }
  if (!call.args.is_object()) {
    call.answer(fail("invalid args for command `" + call.name + "`: expected a JSON object"));
    return;
  }
  // Each request spends the user's token: a view gets them at a human pace, whatever its page does.
  if (call.name == "translate_text" && !pace_translation(call)) return;
  bool handled = call.name.starts_with("plugin:") ? platform::handle_shell_command(call) : invoke_handler(state, call);
  if (!handled) call.answer(fail(not_found_text(call.name)));
}

platform::CallAdmission call_admission() {
  return {
      [](std::string_view name, const platform::Caller& caller) -> std::optional<std::string> {
        if (admitted(name, caller)) return std::nullopt;
        return refusal_text(name);
      },
      [](std::string_view label) { return grantable_names(label); },
      [](std::string_view label, std::string_view uri) { return address_marks(label, uri); },
  };
}

}  // namespace talv::app
