#pragma once
// Where a session's download goes and under which name: pure rules, no I/O of their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talv::platform {

// The page's suggested name made a plain file name: no folder parts, no control or direction-override
// characters, no leading dots or blanks, no trailing dots or blanks, no reserved device name (CON,
// NUL, COM1…), valid UTF-8, at most 200 bytes with its extension kept; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The user's download folder: the XDG one when it names a folder other than home itself, else
// home/Downloads. Empty `special` means none is configured.
std::filesystem::path choose_download_folder(const std::string& special, const std::filesystem::path& home);

// `name` in `folder`, or the first free "stem (n).ext" for n up to 9999; none when all are taken.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, const std::string& name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace talv::platform
