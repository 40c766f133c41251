#pragma once
// The shell's own facilities that pages reach as "plugin:<module>|<command>": dialogs, the URL opener,
// process control and events. Admission has already happened when these run.
#include "platform/bridge.hpp"

namespace talv::platform {

// False for a "plugin:" name this shell does not offer (call.answer untouched).
bool handle_shell_command(Call& call);

}  // namespace talv::platform
