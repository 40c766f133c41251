#pragma once
// The shell's own facilities that pages reach as "plugin:<module>|<command>": dialogs, the URL opener,
// process control and events. Admission has already happened when these run.
#include <string>

#include "core/result.hpp"
#include "platform/bridge.hpp"

namespace talv::platform {

// Hands the address to the user's default program for its scheme, which starts with the umask and
// soft descriptor limit this process was given (not its own private umask and raised limit).
Result<void> open_in_default_program(const std::string& url);

// False for a "plugin:" name this shell does not offer (call.answer untouched).
bool handle_shell_command(Call& call);

}  // namespace talv::platform
