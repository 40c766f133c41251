#include "commands/accounts/profile_sync.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "commands/accounts/account_store.hpp"
#include "commands/accounts/session_scripts.hpp"
#include "commands/accounts/ui_hop.hpp"
#include "core/text.hpp"
#include "platform/bridge.hpp"
#include "platform/session_view.hpp"
#include "page_scripts.hpp"

namespace talv::accounts {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto read_back_limit = 1500ms;

// The read-back measures the record in the page and hands over {"dropped": its length} for one over
// its cap; that much of a page's value never reaches the UI thread.
bool dropped_in_page(const std::string& label, const std::string& text) {
  if (!text.starts_with(R"({"dropped":)")) return false;
  auto value = json::Value::parse(text, nullptr, false);
  if (!value.is_object() || !value.contains("dropped") || !value["dropped"].is_number()) return false;
  std::fprintf(stderr, "talvenor: the profile record of %s was dropped in its page: %.0f units\n", label.c_str(),
               value["dropped"].get<double>());
  return true;
}

struct PageNames {
  std::string account_id;
  ScrapedProfile profile;
};

}  // namespace

asio::awaitable<Result<json::Value>> sync_account_profiles(AppState& state) {
  std::vector<std::pair<std::string, std::string>> sessions;
  {
    std::lock_guard lock(state.open_sessions_lock);
    for (const auto& [id, label] : state.open_sessions) sessions.emplace_back(id, label);
  }
  auto loaded = load_accounts(state);
  if (!loaded) co_return fail(loaded.error());

  std::vector<PageNames> found;
  for (const auto& session : sessions) {
    const std::string& id = session.first;
    const std::string& label = session.second;
    auto channel = make_one_shot();
    std::shared_ptr<OneShot> shot = channel.second;
    auto* sender_ptr = new OneShotSender(std::move(channel.first));
    const std::string* label_ptr = &label;
    auto request = [label_ptr, sender_ptr]() {
      auto sender = std::make_shared<OneShotSender>(std::move(*sender_ptr));
      delete sender_ptr;
      const std::string& label = *label_ptr;
      auto view = platform::find_view(label);
      if (!view) return false;
      // All three in the program's world: the tick there is the reader's own, and its value is dropped.
      (void)platform::evaluate_in_program_world(view->view, profile_reader_script());
      (void)platform::evaluate_in_program_world(view->view, profile_tick_script);
      auto handed = platform::evaluate_in_program_world_with_result(
          view->view, page_scripts::profile_read_back,
          [sender](std::string text) { sender->send(std::move(text)); });
      return handed.has_value();
    };
    const bool requested = co_await on_ui(request);
    if (!requested) continue;
    auto text = co_await receive_within(shot, read_back_limit);
    if (!text || dropped_in_page(label, *text)) continue;
    auto profile = read_scraped_profile(*text);
    if (!profile) continue;
    // Only the two cleaned (and cut) names go on; whatever else the page handed over ends here.
    ScrapedProfile names{cleaned_name(profile->nickname), cleaned_name(profile->username), std::nullopt};
    if (!names.nickname && !names.username) continue;
    found.push_back({id, std::move(names)});
  }

  if (found.empty()) co_return accounts_to_json(*loaded);

  // The merge goes into the file as it is now, not as it was before the waits, so an account saved or
  // deleted meanwhile is neither undone nor brought back.
  bool changed = false;
  auto merged = update_accounts(state, [&](std::vector<AccountConfig>& list) -> Result<bool> {
    for (const auto& page : found) {
      for (auto& account : list) {
        if (account.id == page.account_id) {
          changed = merge_profile(account, page.profile) || changed;
          break;
        }
      }
    }
    return changed;
  });
  if (!merged) co_return fail(merged.error());
  json::Value list = accounts_to_json(*merged);
  if (changed) platform::emit_to_main(accounts_updated_event, list);  // only the main window listens
  co_return list;
}

}  // namespace talv::accounts
