#pragma once
// The web-process module that answers the page world's dialogs, carried inside the executable.
#include <filesystem>
#include <string>
#include <string_view>

namespace talv::platform {

// The module's bytes as the build put them into this program.
std::string_view embedded_web_process_module();

// Writes the module into base/talvenor/web-process/<SHA-256 of its bytes>/ (every folder from
// base/talvenor down 0700 and this user's; an existing file there is read back and used only when it
// holds exactly these bytes) and gives that folder, or "" when it could not be made so.
std::string web_process_module_folder_under(const std::filesystem::path& base);

// The folder for this run, under the user's cache folder, made at first use; "" when it failed.
const std::string& web_extensions_dir();

}  // namespace talv::platform
