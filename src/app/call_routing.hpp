#pragma once
#include "commands/app_state.hpp"
#include "platform/bridge.hpp"

namespace talv::app {

// Every call from a page: the permission check, then the shell's own facilities or the command table.
void route_call(AppState& state, platform::Call& call);

// The permission lists as the bridge asks them, before it reads a call's arguments.
platform::CallAdmission call_admission();

}  // namespace talv::app
