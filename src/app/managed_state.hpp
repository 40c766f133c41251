#pragma once
#include <memory>

#include "commands/app_state.hpp"

namespace talv::app {

// The one AppState, registered by setup_app; asking before that ends the process.
void manage_state(std::unique_ptr<AppState> state);
AppState& app_state();
bool state_managed();

}  // namespace talv::app
