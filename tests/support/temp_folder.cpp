/*
 * mkdtemp makes a unique folder in the temp directory, and the destructor removes it recursively
 * unless the object was moved from and holds an empty path.
 */
#include "support/temp_folder.hpp"

#include <cstdlib>
#include <stdexcept>

namespace talv::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // Moving the old folder into gone removes it at scope end.
    TempFolder gone(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // Adds owner access so a folder the test made unreadable can still be emptied; errors are
  // ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace talv::test
