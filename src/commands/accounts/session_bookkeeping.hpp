#pragma once
// The session entries and relays of AppState, and the profile folders under data_dir/sessions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/app_state.hpp"

namespace talv::accounts {

// Removes the id's entry and gives back its label. The caller holds open_sessions_lock.
std::optional<std::string> forget_session(std::unordered_map<std::string, std::string>& open_sessions,
                                          std::string_view id);

// Takes the id's relay handle out of `relays` and fires it; nothing when it has none.
void stop_relay(AppState& state, std::string_view id);

// Deletes the id's profile folder with everything below it, links removed and never followed, and
// never anything outside `sessions`. Ignores every failure: what cannot go stays.
void remove_session_dir(const AppState& state, std::string_view id);
void remove_session_dir(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace talv::accounts
