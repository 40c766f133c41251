#include "commands/accounts/session_bookkeeping.hpp"

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/accounts/session_identity.hpp"
#include "core/account_config.hpp"
#include "core/files.hpp"

namespace talv::accounts {

namespace fs = std::filesystem;

namespace {

// Depth first; a failure leaves that entry and goes on with its siblings.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) remove_tree(it->path());
  }
  fs::remove(path, ec);
}

// "removed-<random>-<n>-<ns>.": the final dot keeps it from ever being a folder-safe account id.
constexpr std::string_view marked_prefix = "removed-";

bool is_marked_name(const std::string& name) {
  return name.size() > marked_prefix.size() + 1 && name.starts_with(marked_prefix) && name.back() == '.';
}

std::string marked_name() {
  static std::atomic<unsigned> counter{0};
  const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  std::string name(marked_prefix);
  name += std::to_string(std::random_device{}());
  name += '-';
  name += std::to_string(counter++);
  name += '-';
  name += std::to_string(ns);
  name += '.';
  return name;
}

constexpr std::string_view marked_id_file = "account-id";

// The ids in accounts.json; none when the file is there but cannot be read or parsed, so that no
// folder of an account that might exist is touched.
std::optional<std::set<std::string>> stored_account_ids(const fs::path& data_dir) {
  const fs::path path = data_dir / "accounts.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::set<std::string>{};
  auto bytes = files::read_file(path);
  if (!bytes) return std::nullopt;
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto list = account_list_from_text(text);
  if (!list) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& account : *list) ids.insert(account.id);
  return ids;
}

}  // namespace

std::optional<std::string> forget_session(std::unordered_map<std::string, std::string>& open_sessions,
                                          std::string_view id) {
  auto it = open_sessions.find(std::string(id));
  if (it == open_sessions.end()) return std::nullopt;
  std::string label = std::move(it->second);
  open_sessions.erase(it);
  return label;
}

void stop_relay(AppState& state, std::string_view id) {
  std::optional<RelayHandle> handle;
  {
    std::lock_guard lock(state.relays_lock);
    auto it = state.relays.find(std::string(id));
    if (it == state.relays.end()) return;
    handle.emplace(std::move(it->second));
    state.relays.erase(it);
  }
  // Fired after the lock is released: the stop hops to the relay's executor and never waits.
  handle->fire();
}

void remove_session_dir(const AppState& state, std::string_view id) { remove_session_dir(state.data_dir, id); }

void remove_session_dir(const fs::path& data_dir, std::string_view id) {
  auto dir = session_profile_dir(data_dir, id);
  if (!dir) return;
  std::error_code ec;
  const auto status = fs::symlink_status(*dir, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_symlink(status)) {
    fs::remove(*dir, ec);  // the link goes, what it points to stays
    return;
  }
  // The folder must sit directly in `sessions`, wherever `sessions` itself resolves to.
  const auto sessions = fs::canonical(data_dir / "sessions", ec);
  if (ec) return;
  const auto resolved = fs::canonical(*dir, ec);
  if (ec || resolved.parent_path() != sessions) return;
  remove_tree(resolved);
}

std::optional<fs::path> mark_session_dir_removed(const fs::path& data_dir, std::string_view id) {
  auto dir = session_profile_dir(data_dir, id);
  if (!dir) return std::nullopt;
  std::error_code ec;
  const auto status = fs::symlink_status(*dir, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  // A link is moved as it is (rename never follows it), and removed later without being followed.
  for (int attempt = 0; attempt < 4; ++attempt) {
    fs::path marked = data_dir / "sessions" / marked_name();
    if (fs::exists(fs::symlink_status(marked, ec))) continue;
    fs::rename(*dir, marked, ec);
    if (ec) return std::nullopt;
    // For a start that finds it: what an ending network process writes back under the id afterwards.
    (void)files::write_file_atomic(marked / marked_id_file, id, 0600);
    return marked;
  }
  return std::nullopt;
}

void remove_marked_session_dir(const fs::path& marked) {
  if (!is_marked_name(marked.filename().string())) return;
  remove_tree(marked);
}

void remove_marked_session_dirs(const fs::path& data_dir) {
  std::error_code ec;
  std::vector<fs::path> marked;
  for (fs::directory_iterator it(data_dir / "sessions", ec), end; !ec && it != end; it.increment(ec))
    if (is_marked_name(it->path().filename().string())) marked.push_back(it->path());
  if (marked.empty()) return;
  const auto accounts = stored_account_ids(data_dir);
  for (const auto& path : marked) {
    // A network process that ended after the run did may have written a little back under the id
    // (its storage's origin records); that goes too, unless the id names an account.
    if (auto id = files::read_file(path / marked_id_file); id && accounts && !accounts->contains(*id))
      remove_session_dir(data_dir, *id);
    remove_tree(path);
  }
}

}  // namespace talv::accounts
