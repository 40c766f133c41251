/*
 * Finds the local IANA zone name and maps it to the Windows identifier through ICU. iana_time_zone
 * tries TZ, then the target of the etc/localtime symlink under `root`, then the first line of
 * etc/timezone, and returns empty when all of them fail. windows_time_zone_id returns empty for an
 * empty zone or when ICU has no mapping.
 */
#include "platform/time_zone.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <sstream>
#include <string_view>

#include "core/files.hpp"

namespace talv::platform {
namespace {

std::string zone_from_path(std::string_view path) {
  auto at = path.rfind("zoneinfo/");
  if (at == std::string_view::npos) return std::string(path);
  // Example: "/usr/share/zoneinfo/posix/Asia/Shanghai" loses everything up to and including the
  // last "zoneinfo/" (9 characters), then "posix/", leaving "Asia/Shanghai". A path without
  // "zoneinfo/", such as TZ "UTC", is returned whole.
  path.remove_prefix(at + 9);
  for (std::string_view tree : {"posix/", "right/"})
    if (path.starts_with(tree)) path.remove_prefix(tree.size());
  return std::string(path);
}

std::string trimmed(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  while (!s.empty() && !not_space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && !not_space(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

std::string iana_time_zone(const std::filesystem::path& root) {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view v(tz);
    if (v.starts_with(':')) v.remove_prefix(1);
    if (!v.empty()) return zone_from_path(v);
  }
  std::error_code ec;
  auto link = std::filesystem::read_symlink(root / "etc/localtime", ec);
  // The link target is read only as text and is not resolved, so a relative target works as long
  // as it contains "zoneinfo/".
  if (!ec && !link.empty()) return zone_from_path(link.string());
  const auto text = files::read_file(root / "etc/timezone");
  if (!text) return {};
  std::istringstream in(*text);
  std::string line;
  if (std::getline(in, line)) return trimmed(line);
  return {};
}

std::string windows_time_zone_id(const std::filesystem::path& root) {
  std::string zone = iana_time_zone(root);
  if (zone.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString windows;
  icu::TimeZone::getWindowsID(icu::UnicodeString::fromUTF8(zone), windows, status);
  if (U_FAILURE(status) || windows.isEmpty()) return {};
  std::string out;
  windows.toUTF8String(out);
  return out;
}

}  // namespace talv::platform
