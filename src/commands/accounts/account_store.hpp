#pragma once
// accounts.json: the user's account list, read and written whole.
#include <functional>
#include <vector>

#include "commands/app_state.hpp"
#include "core/account_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::accounts {

// The list in file order, passwords in plain text. A missing, empty or unparsable file is the empty
// list; a file that exists but cannot be read fails with the system's text.
Result<std::vector<AccountConfig>> load_accounts(const AppState& state);

// Writes the whole list (pretty, passwords protected) so that a reader sees the old file or the new one,
// never a part. A file that did not parse is first kept beside it as accounts.json.bad-<unix ms>.
// Commands save through update_accounts, which also keeps the stored passwords whose key cannot be
// read at the moment; this writes exactly the list it is given.
Result<void> save_accounts(const AppState& state, const std::vector<AccountConfig>& accounts);

// The compact command form of the list.
json::Value accounts_to_json(const std::vector<AccountConfig>& accounts);

// Command body (UI thread).
Result<json::Value> list_accounts(const AppState& state);

// One read-change-write cycle of accounts.json under the process-wide accounts mutex, so cycles never
// interleave. `change` edits the loaded list and answers whether it is to be written back; it must not
// wait for the network, a timer, a script or the UI thread (delete_account runs this on the UI thread).
// The result is the list as it stands afterwards. A stored password whose key cannot be read now
// reads as none and is written back as it was stored (see protect_passwords).
using AccountsChange = std::function<Result<bool>(std::vector<AccountConfig>&)>;
Result<std::vector<AccountConfig>> update_accounts(const AppState& state, const AccountsChange& change);

// True on a thread that is inside update_accounts; hops to the UI thread assert it is false.
bool holding_accounts_mutex();

}  // namespace talv::accounts
