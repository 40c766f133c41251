#pragma once
// Downloads of session pages: only on the operator's own action in the view, one per action, into
// the user's download folder under a free, safe name, bounded in bytes and by the disk's free space.
// UI thread.
#include <cstdint>
#include <filesystem>

namespace talv::platform {

struct DownloadLimits {
  std::uint64_t bytes_per_action = std::uint64_t{4} << 30;  // one action, one download, this much at most
  std::uint64_t free_space_margin = std::uint64_t{1} << 30;  // stopped before the disk has less left
};

DownloadLimits download_limits();
void set_download_limits(DownloadLimits limits);

// The folder downloads go to now (created when the first one starts).
std::filesystem::path session_download_folder();

// Downloads of session views that are still running.
std::size_t running_session_downloads();

}  // namespace talv::platform
