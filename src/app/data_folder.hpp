#pragma once
// The application-data folder: the Linux stand-in for the roaming application-data folder
// ($XDG_DATA_HOME, else $HOME/.local/share) joined with the identifier.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace talv::app {

// Pure: from the two variables' values (null when unset).
Result<std::filesystem::path> data_folder_from(const char* xdg_data_home, const char* home, std::string_view identifier);

// Creates data_dir/sessions with every missing parent; the data folder and sessions are 0700.
Result<void> create_sessions_folder(const std::filesystem::path& data_dir);

}  // namespace talv::app
