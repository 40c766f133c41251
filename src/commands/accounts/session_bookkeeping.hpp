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

// Takes the id's profile folder out of use at once, before its removal can finish: it is renamed
// within `sessions` to a name that no account id can have (it ends in a dot), so a session opened on
// the id afterwards starts empty, and a start after a quit or crash still finds and removes it.
// Gives back the new path; none when there is no folder or it cannot be renamed (it stays as it is).
std::optional<std::filesystem::path> mark_session_dir_removed(const std::filesystem::path& data_dir,
                                                              std::string_view id);

// Removes a folder that mark_session_dir_removed gave back, as remove_session_dir does.
void remove_marked_session_dir(const std::filesystem::path& marked);

// At start: removes every folder an earlier run marked and did not finish removing, and what the
// account's ending network process wrote back under the id of an account that no longer exists in
// accounts.json. Never the folder of an account that exists (nor any, while that file cannot be read).
void remove_marked_session_dirs(const std::filesystem::path& data_dir);

}  // namespace talv::accounts
