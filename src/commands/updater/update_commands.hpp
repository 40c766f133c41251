#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/updater/update_offer.hpp"
#include "core/result.hpp"

namespace talv::updater {

// What one updater is set up from: the built-in configuration plus the executable to replace.
struct UpdaterSettings {
  std::string endpoint;         // pattern with {{target}}, {{arch}}, {{current_version}}
  std::string public_key;       // minisign key text, base64 as one line
  std::string current_version;  // "0.1.0"
  std::filesystem::path executable;
  std::chrono::milliseconds check_time_limit{30000};
  std::chrono::milliseconds download_time_limit{600000};
  std::size_t package_cap = std::size_t{512} << 20;
};

// The configuration of this build, replacing `executable`.
UpdaterSettings builtin_updater_settings(std::filesystem::path executable);

inline constexpr std::string_view check_failed_prefix = "检查更新失败: ";
inline constexpr std::string_view install_failed_prefix = "下载 / 安装失败: ";
inline constexpr std::string_view up_to_date_text = "已是最新版本";

boost::asio::awaitable<Result<UpdateInfo>> check_for_update(UpdaterSettings settings);

// Downloads the offered package, checks its signature and the version the signature names, and puts it
// in place of the executable (the running process keeps its old image until `relaunch`).
boost::asio::awaitable<Result<void>> install_update(UpdaterSettings settings);

// A package's trusted comment is "talvenor <version>", as scripts/release signs it: the version must be
// the offered one and newer than the running one and than the one installed on disk, when that is
// known (an update put in place without a restart yet is never replaced by an older one).
inline constexpr std::string_view signed_version_prefix = "talvenor ";
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view running,
                                  std::optional<std::string_view> installed = std::nullopt);

// Removes the temporaries an install killed mid-write left beside the executable (start-up calls it).
void remove_install_leftovers(const std::filesystem::path& executable);

}  // namespace talv::updater
