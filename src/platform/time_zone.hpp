#pragma once
// The current time zone in Windows' naming ("China Standard Time"), the form the network checks
// look at. The IANA zone comes from TZ (a leading ":" dropped), else the target of /etc/localtime
// ("posix/" and "right/" trees included), else /etc/timezone; ICU maps it, aliases included.
#include <filesystem>
#include <string>

namespace talv::platform {

// The IANA zone name, or empty when none can be found. `root` stands for "/" (tests use a fake root).
std::string iana_time_zone(const std::filesystem::path& root = "/");

// The Windows identifier of that zone, or empty when there is none.
std::string windows_time_zone_id(const std::filesystem::path& root = "/");

}  // namespace talv::platform
