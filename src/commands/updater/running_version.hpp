#pragma once
#include <string_view>

namespace talv::updater {

// The version this program reports and compares offers with: the project version of the build.
// A test build reads it from a marked slot in its own file, so a test can stage a genuinely newer
// build of this very program by patching a copy ("talv-version-slot:" then the version, NUL-padded).
std::string_view running_version();

}  // namespace talv::updater
