/*
 * Reads and writes accounts.json whole. update_accounts serialises read-change-write cycles under
 * accounts_mutex and flags the thread with a thread-local marker. Loading turns stored passwords
 * into plain text and sets aside those whose key cannot be read, so update_accounts can write them
 * back sealed as they were. Before each write, a file that matches neither this process's last
 * write nor a parse is copied aside under a timestamped name.
 */
#include "commands/accounts/account_store.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "core/files.hpp"

namespace talv::accounts {

namespace fs = std::filesystem;

namespace {

std::mutex accounts_mutex;
// Being thread-local, holding_accounts_mutex answers only for the calling thread; Reset clears it
// on every return.
thread_local bool inside_update = false;

// The bytes this process last wrote, so a save can tell its own file from one edited or damaged
// meanwhile without parsing it again.
std::mutex last_written_lock;
// This is set only after a successful write.
std::string last_written;

fs::path accounts_path(const AppState& state) { return state.data_dir / "accounts.json"; }

std::string_view without_bom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keeps a file that would read as the empty list from being destroyed by the next write.
Result<void> keep_unparsable_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  auto bytes = files::read_file(path);
  // A file that cannot be read or is empty is not copied, and the write goes ahead.
  if (!bytes || bytes->empty()) return {};
  {
    std::lock_guard lock(last_written_lock);
    // The process's own last write is recognised without parsing it again.
    if (*bytes == last_written) return {};
  }
  if (account_list_from_text(without_bom(*bytes))) return {};
  fs::path backup = path;
  // The copy is named, for example, accounts.json.bad-<unix ms>.
  backup += ".bad-" + std::to_string(unix_millis());
  return files::write_file_atomic(backup, *bytes, 0600);
}

struct Loaded {
  std::vector<AccountConfig> accounts;
  WaitingPasswords waiting;  // sealed passwords whose key cannot be read now
};

Result<Loaded> load_with_waiting(const AppState& state) {
  const fs::path path = accounts_path(state);
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A status error or a missing file reads as the empty list, the same as an unparsable one.
  if (ec || !fs::exists(status)) return Loaded{};
  auto bytes = files::read_file(path);
  if (!bytes) return fail(bytes.error());
  auto list = account_list_from_text(without_bom(*bytes));
  if (!list) return Loaded{};  // the parse error reaches nobody
  Loaded loaded{std::move(*list), {}};
  loaded.waiting = unprotect_passwords(loaded.accounts);
  return loaded;
}

Result<void> save_keeping(const AppState& state, const std::vector<AccountConfig>& accounts,
                          const WaitingPasswords& waiting) {
  // Sealing works on a copy, so the caller's list keeps its plain-text passwords.
  std::vector<AccountConfig> stored = accounts;
  if (auto sealed = protect_passwords(stored, waiting); !sealed) return sealed;
  std::string bytes = json::pretty(account_list_to_value(stored));
  const fs::path path = accounts_path(state);
  // If keeping the copy fails, the old file is not overwritten.
  if (auto kept = keep_unparsable_file(path); !kept) return kept;
  if (auto written = files::write_file_atomic(path, bytes, 0600); !written) return written;
  std::lock_guard lock(last_written_lock);
  last_written = std::move(bytes);
  return {};
}

}  // namespace

Result<std::vector<AccountConfig>> load_accounts(const AppState& state) {
  auto loaded = load_with_waiting(state);
  if (!loaded) return fail(std::move(loaded.error()));
  return std::move(loaded->accounts);
}

Result<void> save_accounts(const AppState& state, const std::vector<AccountConfig>& accounts) {
  // Passing no waiting passwords means passwords that could not be read are not kept.
  return save_keeping(state, accounts, {});
}

json::Value accounts_to_json(const std::vector<AccountConfig>& accounts) { return account_list_to_value(accounts); }

Result<json::Value> list_accounts(const AppState& state) {
  auto list = load_accounts(state);
  if (!list) return fail(list.error());
  return accounts_to_json(*list);
}

Result<std::vector<AccountConfig>> update_accounts(const AppState& state, const AccountsChange& change) {
  std::lock_guard lock(accounts_mutex);
  inside_update = true;
  struct Reset {
    ~Reset() { inside_update = false; }
  } reset;
  auto loaded = load_with_waiting(state);
  if (!loaded) return fail(loaded.error());
  auto write = change(loaded->accounts);
  if (!write) return fail(write.error());
  // When the change answers false the file is left untouched, but the list edited in memory is
  // still returned.
  if (*write) {
    if (auto saved = save_keeping(state, loaded->accounts, loaded->waiting); !saved) return fail(saved.error());
  }
  return std::move(loaded->accounts);
}

bool holding_accounts_mutex() { return inside_update; }

}  // namespace talv::accounts
