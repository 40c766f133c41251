#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talv::updater {

// The version this program reports and compares offers with: the project version of the build, read
// from a marked slot in its own file ("talv-version-slot:" then the version, NUL-padded), so a test can
// stage a genuinely newer build of this very program by patching a copy.
std::string_view running_version();

// The version in the slot of a program file on disk, read as running_version reads its own: none
// when the file cannot be read or holds no slot with a version in it.
std::optional<std::string> version_in_file(const std::filesystem::path& program);

}  // namespace talv::updater
