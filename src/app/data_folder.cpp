/*
 * Turns the two environment values into the application-data path and creates that folder with its
 * sessions subfolder through files::ensure_private_dir. An absolute XDG_DATA_HOME wins; otherwise
 * an absolute HOME is used with .local/share added.
 */
#include "app/data_folder.hpp"

#include "core/files.hpp"

namespace talv::app {
namespace fs = std::filesystem;

Result<fs::path> data_folder_from(const char* xdg_data_home, const char* home, std::string_view identifier) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (xdg_data_home && *xdg_data_home && fs::path(xdg_data_home).is_absolute())
    return fs::path(xdg_data_home) / identifier;
  // An empty or relative HOME falls through to the failure, as does an unset one.
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / identifier;
  return fail("no application-data folder: neither XDG_DATA_HOME nor HOME names a folder");
}

Result<void> create_sessions_folder(const fs::path& data_dir) {
  // The data folder is made first, so a failure there is returned before sessions is tried.
  if (auto made = files::ensure_private_dir(data_dir); !made) return made;
  return files::ensure_private_dir(data_dir / "sessions");
}

}  // namespace talv::app
