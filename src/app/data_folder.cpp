#include "app/data_folder.hpp"

#include <system_error>

namespace talv::app {
namespace fs = std::filesystem;
namespace {

std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return fail(os_error(ec));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

}  // namespace

Result<fs::path> data_folder_from(const char* xdg_data_home, const char* home, std::string_view identifier) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (xdg_data_home && *xdg_data_home && fs::path(xdg_data_home).is_absolute())
    return fs::path(xdg_data_home) / identifier;
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / identifier;
  return fail("no application-data folder: neither XDG_DATA_HOME nor HOME names a folder");
}

Result<void> create_sessions_folder(const fs::path& data_dir) {
  std::error_code ec;
  if (data_dir.has_parent_path()) {
    fs::create_directories(data_dir.parent_path(), ec);
    if (ec) return fail(os_error(ec));
  }
  if (auto made = make_private_dir(data_dir); !made) return made;
  return make_private_dir(data_dir / "sessions");
}

}  // namespace talv::app
