#include "platform/shell_commands.hpp"

namespace talv::platform {

bool handle_shell_command(Call&) { return false; }

}  // namespace talv::platform
