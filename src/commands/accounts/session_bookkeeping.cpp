#include "commands/accounts/session_bookkeeping.hpp"

#include <filesystem>
#include <system_error>

#include "commands/accounts/session_identity.hpp"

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

}  // namespace talv::accounts
