#include "commands/accounts/account_commands.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "commands/accounts/account_store.hpp"
#include "commands/accounts/opening_lock.hpp"
#include "commands/accounts/session_bookkeeping.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_layout.hpp"
#include "commands/accounts/session_open.hpp"
#include "commands/accounts/session_route.hpp"
#include "commands/accounts/ui_hop.hpp"
#include "core/text.hpp"
#include "platform/session_view.hpp"

namespace talv::accounts {

namespace asio = boost::asio;

namespace {

std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Later records with the same id are left alone by every command.
const AccountConfig* first_with_id(const std::vector<AccountConfig>& list, const std::string& id) {
  auto it = std::ranges::find(list, id, &AccountConfig::id);
  return it == list.end() ? nullptr : &*it;
}

// UI thread: closes the view with this label if there is one; a failure to close is ignored.
void close_view_labelled(const std::string& label) {
  if (auto view = platform::find_view(label)) (void)platform::close_view(view->view);
}

void forget(AppState& state, const std::string& id) {
  std::lock_guard lock(state.open_sessions_lock);
  forget_session(state.open_sessions, id);
}

bool is_active(AppState& state, const std::string& id) {
  std::lock_guard lock(state.active_account_lock);
  return state.active_account == id;
}

// UI thread: places the account's view and shows it, when it exists.
Result<void> place_and_show(AppState& state, const std::string& label) {
  auto view = platform::find_view(label);
  if (!view) return {};
  if (auto placed = position_session(state, view->view); !placed) return placed;
  (void)platform::show_view(view->view);
  return {};
}

// UI thread: lets the folder's WebKit context go (see platform::end_session_context, which calls
// `done` once its network process has ended) and, while that process still runs, takes the folder out
// of use under the account's id at once (mark_session_dir_removed), so a quit or crash before `done`
// leaves nothing the next start does not remove. The mark comes after the context was let go: the
// ending process is found by the files it holds under the folder's own path. Gives back the marked
// folder; none when nothing was left running (done has run already) or a view still holds the folder.
std::optional<std::filesystem::path> end_context_and_mark(const std::filesystem::path& data_dir,
                                                          const std::string& id,
                                                          const std::filesystem::path& folder,
                                                          std::move_only_function<void()> done) {
  auto ended = std::make_shared<bool>(false);
  platform::end_session_context(folder, [ended, done = std::move(done)]() mutable {
    *ended = true;
    done();
  });
  if (*ended || platform::has_session_context(folder)) return std::nullopt;
  return mark_session_dir_removed(data_dir, id);
}

// A folder taken out of use by close_and_end_context: where it was marked (none when nothing was left
// running), and the word that its context's network process has ended.
struct EndingContext {
  std::optional<std::filesystem::path> marked;
  std::shared_ptr<OneShot> ended;
};

// Closes the account's view, lets the folder's WebKit context go and marks the folder, in one call on
// the UI thread: a closed view's context also goes by itself a few seconds later, and it must not go
// unmarked in between. The folder is removed once `ended` says so, so that the old process cannot write
// into it again (a login made afterwards would land in a deleted cookie database).
asio::awaitable<EndingContext> close_and_end_context(const std::filesystem::path& data_dir, const std::string& id,
                                                     std::filesystem::path folder) {
  auto channel = make_one_shot();
  EndingContext out{std::nullopt, channel.second};
  auto* sender = new OneShotSender(std::move(channel.first));
  const std::filesystem::path* where = &folder;
  const std::filesystem::path* data = &data_dir;
  const std::string* account = &id;
  auto* mark = &out.marked;
  auto close_and_mark = [where, data, account, mark, sender] {
    auto owned = std::make_shared<OneShotSender>(std::move(*sender));
    delete sender;
    close_view_labelled(session_label(*account));
    *mark = end_context_and_mark(*data, *account, *where, [owned] { owned->send({}); });
  };
  co_await on_ui(close_and_mark);
  co_return out;
}

}  // namespace

asio::awaitable<Result<json::Value>> save_account(AppState& state, AccountConfig config) {
  if (text::is_blank(config.name)) co_return fail(std::string(blank_name_error));
  if (!is_account_address(config.url)) co_return fail(std::string(bad_account_url_error));
  const bool new_id = config.id.empty();
  if (!new_id && !is_folder_safe(config.id)) co_return fail(std::string(not_folder_safe_error));
  if (config.proxy) {
    // Saved in the one form every route reads; a host of a proxy that is not used stays as typed.
    auto form = proxy_host_form(config.proxy->host);
    if (!form && session_proxy_route(config.proxy) != ProxyRoute::none) co_return fail(std::move(form.error()));
    if (form) config.proxy->host = std::move(*form);
  }

  auto saved = update_accounts(state, [&](std::vector<AccountConfig>& list) -> Result<bool> {
    // The id is taken against the list under the mutex, so two saves in one millisecond differ.
    if (new_id) config.id = new_account_id(unix_millis(), list);
    for (auto& existing : list) {
      if (existing.id == config.id) {
        existing = config;
        return true;
      }
    }
    list.push_back(config);
    return true;
  });
  if (!saved) co_return fail(saved.error());

  // Closing and reopening happen under the account's opening lock: an opening of the same account
  // by another command cannot slip in between and be left with the relay stopped here.
  auto guard = co_await lock_account_opening(config.id);
  const bool active = is_active(state, config.id);
  const std::string label = session_label(config.id);
  auto close_if_open = [&] {
    auto view = platform::find_view(label);
    if (view) (void)platform::close_view(view->view);
    return view.has_value();
  };
  const bool existed = co_await on_ui(close_if_open);
  if (existed) forget(state, config.id);
  stop_relay(state, config.id);

  if (active) {
    if (auto opened = co_await open_session(state, config, guard); !opened) co_return fail(opened.error());
    auto place = [&] { return place_and_show(state, label); };
    auto placed = co_await on_ui(place);
    if (!placed) co_return fail(placed.error());
    auto show_visible = [&] { apply_session_visibility(state); };
    co_await on_ui(show_visible);
  }
  co_return account_config_to_value(config);
}

Result<void> delete_account(AppState& state, const std::string& id) {
  close_view_labelled(session_label(id));
  forget(state, id);
  {
    std::lock_guard lock(state.active_account_lock);
    if (state.active_account == id) state.active_account.reset();
  }
  stop_relay(state, id);
  // The folder is marked before the answer, so a quit in the next moments cannot keep the logins;
  // it goes once the account's WebKit context has ended. What the ending network process wrote back
  // under the id goes too, unless a session opened on the id meanwhile.
  if (auto dir = session_profile_dir(state.data_dir, id)) {
    auto marked = std::make_shared<std::optional<std::filesystem::path>>();
    *marked = end_context_and_mark(state.data_dir, id, *dir, [data_dir = state.data_dir, folder = *dir, id, marked] {
      if (*marked) remove_marked_session_dir(**marked);
      if (!platform::has_session_context(folder)) remove_session_dir(data_dir, id);
    });
  }
  auto saved = update_accounts(state, [&](std::vector<AccountConfig>& list) -> Result<bool> {
    std::erase_if(list, [&](const AccountConfig& a) { return a.id == id; });
    return true;  // written back even when nothing was removed
  });
  if (!saved) return fail(saved.error());
  return {};
}

asio::awaitable<Result<void>> select_account(AppState& state, std::string id) {
  auto list = load_accounts(state);
  if (!list) co_return fail(list.error());
  const AccountConfig* found = first_with_id(*list, id);
  if (!found) co_return fail(std::string(no_such_account_error));
  const AccountConfig account = *found;

  std::vector<std::pair<std::string, std::string>> others;
  {
    std::lock_guard lock(state.open_sessions_lock);
    for (const auto& [other, label] : state.open_sessions)
      if (other != id) others.emplace_back(other, label);
  }
  for (const auto& entry : others) {
    const std::string& other = entry.first;
    const std::string& label = entry.second;
    auto close = [&] { close_view_labelled(label); };
    co_await on_ui(close);
    forget(state, other);
    stop_relay(state, other);
  }

  // Held until the view is placed and shown, so a save or cache clear of this account waits for it.
  auto guard = co_await lock_account_opening(id);
  if (auto opened = co_await open_session(state, account, guard); !opened) co_return fail(opened.error());
  {
    std::lock_guard lock(state.active_account_lock);
    state.active_account = id;
  }
  const std::string label = session_label(id);
  auto place = [&]() -> Result<void> {
    auto view = platform::find_view(label);
    if (!view) return {};
    if (auto first = position_session(state, view->view); !first) return first;
    (void)platform::show_view(view->view);
    return position_session(state, view->view);
  };
  auto placed = co_await on_ui(place);
  if (!placed) co_return fail(placed.error());
  auto show_visible = [&] { apply_session_visibility(state); };
  co_await on_ui(show_visible);
  platform::spawn(relayout_after_select(state));
  co_return Result<void>{};
}

asio::awaitable<void> relayout_after_select(AppState& state) {
  using namespace std::chrono_literals;
  auto show_visible = [&] { apply_session_visibility(state); };
  co_await sleep_for(120ms);
  co_await on_ui(show_visible);
  co_await sleep_for(320ms);
  co_await on_ui(show_visible);
}

asio::awaitable<Result<void>> clear_account_cache(AppState& state, std::string id) {
  const std::string label = session_label(id);
  auto guard = co_await lock_account_opening(id);
  // WebKit keeps the account's cookies and storage in its network process as well as in the folder;
  // the process ends before the folder goes, and the reopened session starts on a context of its own.
  // The folder is marked as soon as the context is let go, so a quit while the process ends cannot
  // keep the logins. The relay goes once its view is closed.
  const auto dir = session_profile_dir(state.data_dir, id);
  EndingContext ending;
  auto close = [&] { close_view_labelled(label); };
  if (dir)
    ending = co_await close_and_end_context(state.data_dir, id, *dir);
  else
    co_await on_ui(close);
  forget(state, id);
  stop_relay(state, id);
  if (ending.ended) (void)co_await receive_within(ending.ended, std::chrono::seconds(15));
  if (ending.marked) remove_marked_session_dir(*ending.marked);
  remove_session_dir(state, id);

  if (!is_active(state, id)) co_return Result<void>{};
  auto list = load_accounts(state);
  if (!list) co_return fail(list.error());
  const AccountConfig* found = first_with_id(*list, id);
  if (!found) co_return Result<void>{};
  if (auto opened = co_await open_session(state, *found, guard); !opened) co_return fail(opened.error());
  auto place = [&] { return place_and_show(state, label); };
  auto placed = co_await on_ui(place);
  if (!placed) co_return fail(placed.error());
  auto show_visible = [&] { apply_session_visibility(state); };
  co_await on_ui(show_visible);
  co_return Result<void>{};
}

Result<void> reload_account(AppState& state, const std::string& id) {
  (void)state;
  auto view = platform::find_view(session_label(id));
  if (!view) return {};
  return platform::evaluate_in_program_world(view->view, "location.reload()");
}

}  // namespace talv::accounts
