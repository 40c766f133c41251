// The command table: every command a page may invoke, where it runs, and how its arguments reach
// its body.
//
// Plugging a command in
// ---------------------
// Find your command's entry below. Each entry reads the arguments in table order with the readers of
// CommandContext (they produce the exact argument-error texts), then calls the body. Until a body
// exists the entry ends in `not_built(c)`. Replace that call with yours and include your header:
//
//   UI thread (runs to completion inside the call, on the GTK thread):
//     [](CommandContext& c) -> Result<json::Value> {
//       auto id = c.text("id");
//       if (!id) return fail(id.error());
//       return answer(delete_account(c.state, *id));         // Result<T> -> JSON answer
//     }
//
//   Task (a coroutine on the async runtime; the answer hops back to the UI thread by itself):
//     [](CommandContext c) -> boost::asio::awaitable<Result<json::Value>> {
//       auto proxy = c.optional_record("proxy", proxy_config_from_json);
//       if (!proxy) co_return fail(proxy.error());
//       co_return answer(co_await check_proxy_connectivity(std::move(*proxy)));
//     }
//
// `answer` turns Result<void>/Result<std::monostate> into null, and Result<T> into JSON through
// nlohmann conversion or a free `json::Value to_json(const T&)` (vectors of such T too).
// Record arguments take the record's parser: `Result<T> parse(const json::Value&)`; its error text
// becomes the cause of "invalid args `key` for command `name`: <cause>".
// `c.caller` says who called (label, page address, local/remote), e.g. for "unauthorized" checks.
// A task never holds an AppState lock across co_await; UI work from a task goes through
// platform::ui_call / platform::on_ui.
#include "app/command_table.hpp"

#include <array>
#include <exception>
#include <utility>

#include "commands/accounts/account_commands.hpp"
#include "commands/accounts/account_store.hpp"
#include "commands/accounts/profile_sync.hpp"
#include "commands/accounts/quick_reply.hpp"
#include "commands/accounts/session_layout.hpp"
#include "core/account_config.hpp"
#include "commands/accounts/hardening_preview.hpp"
#include "commands/accounts/platform_manifest.hpp"
#include "commands/network/network_env.hpp"
#include "commands/network/proxy_probe.hpp"
#include "commands/network/remote_config.hpp"
#include "commands/service/sign_in.hpp"
#include "commands/service/translation.hpp"
#include "commands/updater/update_commands.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"

namespace talv::app {
namespace {

using boost::asio::awaitable;

constexpr std::array<Command, 31> table{{
    // Accounts and sessions.
    {"list_accounts", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> { return accounts::list_accounts(c.state); }},
    {"save_account", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto config = c.record("config", account_config_from_value);
       if (!config) co_return fail(config.error());
       co_return co_await accounts::save_account(c.state, std::move(*config));
     }},
    {"delete_account", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto id = c.text("id");
       if (!id) return fail(id.error());
       return answer(accounts::delete_account(c.state, *id));
     }},
    {"select_account", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto id = c.text("id");
       if (!id) co_return fail(id.error());
       co_return answer(co_await accounts::select_account(c.state, std::move(*id)));
     }},
    {"reload_account", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto id = c.text("id");
       if (!id) return fail(id.error());
       return answer(accounts::reload_account(c.state, *id));
     }},
    {"clear_account_cache", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto id = c.text("id");
       if (!id) co_return fail(id.error());
       co_return answer(co_await accounts::clear_account_cache(c.state, std::move(*id)));
     }},
    {"preview_account_hardening", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto id = c.text("id");
       if (!id) return fail(id.error());
       auto user_agent = c.optional_text("userAgent");
       if (!user_agent) return fail(user_agent.error());
       return answer(accounts::preview_account_hardening(*id, *user_agent));
     }},
    {"list_platforms", Runs::ui_thread,
     [](CommandContext&) -> Result<json::Value> { return accounts::list_platforms(); }},
    {"get_platform", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto id = c.text("id");
       if (!id) return fail(id.error());
       return accounts::get_platform(*id);
     }},
    // Answers once the session view shows its new height, so that the page draws its side of the
    // change only then: a drawer drawn closed before the view has grown leaves a band between them.
    {"set_drawer_open", Runs::ui_thread, nullptr, nullptr,
     [](CommandContext& c, platform::Answer& reply) {
       auto answer_now = std::exchange(reply, nullptr);
       auto open = c.boolean("open");
       if (!open) return answer_now(fail(open.error()));
       if (auto laid_out = accounts::set_drawer_open(c.state, *open); !laid_out)
         return answer_now(fail(laid_out.error()));
       accounts::when_session_placed(c.state, [answer_later = std::move(answer_now)]() mutable {
         answer_later(json::Value(nullptr));
       });
     }},
    {"sync_account_profiles", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       co_return co_await accounts::sync_account_profiles(c.state);
     }},
    {"send_quick_reply", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto id = c.text("id");
       if (!id) return fail(id.error());
       auto text = c.text("text");
       if (!text) return fail(text.error());
       return answer(accounts::send_quick_reply(c.state, *id, *text));
     }},

    // Proxies and network.
    {"check_proxy_connectivity", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto proxy = c.optional_record("proxy", proxy_config_from_value);
       if (!proxy) co_return fail(proxy.error());
       co_return answer(co_await network::check_proxy_connectivity(std::move(*proxy)));
     }},
    {"diagnose_proxy", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto proxy = c.optional_record("proxy", proxy_config_from_value);
       if (!proxy) co_return fail(proxy.error());
       co_return answer(co_await network::diagnose_proxy(std::move(*proxy)));
     }},
    {"fetch_app_config", Runs::task, nullptr,
     [](CommandContext) -> awaitable<Result<json::Value>> { co_return answer(co_await network::fetch_app_config()); }},
    {"resolve_default_proxy_for_new_account", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto region = c.text("platformRegion");
       if (!region) co_return fail(region.error());
       auto proxy = co_await network::resolve_default_proxy_for_new_account(std::move(*region));
       if (!proxy) co_return fail(proxy.error());
       co_return *proxy ? proxy_config_to_value(**proxy) : json::Value(nullptr);
     }},
    {"detect_network_env", Runs::task, nullptr,
     [](CommandContext) -> awaitable<Result<json::Value>> { co_return answer(co_await network::detect_network_env()); }},

    // Sign-in.
    {"check_auth", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       co_return answer(co_await service::check_auth(c.state.data_dir));
     }},
    {"login", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto email = c.text("email");
       if (!email) co_return fail(email.error());
       auto password = c.text("password");
       if (!password) co_return fail(password.error());
       co_return answer(co_await service::login(c.state.data_dir, std::move(*email), std::move(*password)));
     }},
    {"register", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto email = c.text("email");
       if (!email) co_return fail(email.error());
       auto password = c.text("password");
       if (!password) co_return fail(password.error());
       auto code = c.text("code");
       if (!code) co_return fail(code.error());
       co_return answer(
           co_await service::register_account(c.state.data_dir, std::move(*email), std::move(*password), std::move(*code)));
     }},
    {"send_email_code", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto email = c.text("email");
       if (!email) co_return fail(email.error());
       auto scene = c.text("scene");
       if (!scene) co_return fail(scene.error());
       co_return answer(co_await service::send_email_code(c.state.data_dir, std::move(*email), std::move(*scene)));
     }},
    {"reset_password", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto email = c.text("email");
       if (!email) co_return fail(email.error());
       auto code = c.text("code");
       if (!code) co_return fail(code.error());
       auto new_password = c.text("newPassword");
       if (!new_password) co_return fail(new_password.error());
       co_return answer(co_await service::reset_password(std::move(*email), std::move(*code), std::move(*new_password)));
     }},
    {"change_password", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto code = c.text("code");
       if (!code) co_return fail(code.error());
       auto new_password = c.text("newPassword");
       if (!new_password) co_return fail(new_password.error());
       auto old_password = c.optional_text("oldPassword");
       if (!old_password) co_return fail(old_password.error());
       co_return answer(co_await service::change_password(c.state.data_dir, std::move(*code), std::move(*new_password),
                                                          std::move(*old_password)));
     }},
    {"logout", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> { return answer(service::logout(c.state.data_dir)); }},

    // Translation.
    {"get_translation_settings", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto settings = service::get_translation_settings(c.state, c.caller.label);
       if (!settings) return fail(settings.error());
       return service::translation_settings_to_value(*settings);
     }},
    {"set_translation_settings", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       auto settings = c.record("settings", service::translation_settings_from_value);
       if (!settings) return fail(settings.error());
       return answer(service::set_translation_settings(c.state, c.caller.label, *settings));
     }},
    {"get_runtime_config", Runs::ui_thread,
     [](CommandContext& c) -> Result<json::Value> {
       return service::translation_settings_to_value(service::get_runtime_config(c.state));
     }},
    {"translate_text", Runs::task, nullptr,
     [](CommandContext c) -> awaitable<Result<json::Value>> {
       auto text = c.text("text");
       if (!text) co_return fail(text.error());
       auto source = c.optional_text("sourceLang");
       if (!source) co_return fail(source.error());
       auto target = c.optional_text("targetLang");
       if (!target) co_return fail(target.error());
       co_return answer(
           co_await service::translate_text(c.state, std::move(*text), std::move(*source), std::move(*target)));
     }},

    // Updates and restart.
    {"check_for_update", Runs::task, nullptr,
     [](CommandContext) -> awaitable<Result<json::Value>> {
       co_return answer(co_await updater::check_for_update(updater::builtin_updater_settings(platform::executable_path())));
     }},
    {"install_update", Runs::task, nullptr,
     [](CommandContext) -> awaitable<Result<json::Value>> {
       co_return answer(co_await updater::install_update(updater::builtin_updater_settings(platform::executable_path())));
     }},
    {"relaunch", Runs::ui_thread,
     [](CommandContext&) -> Result<json::Value> {
       // Answers only when the new process could not be started; otherwise this process ends here.
       auto restarted = platform::relaunch();
       return fail(restarted.error());
     }},
}};

std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

awaitable<void> run_task(TaskBody body, CommandContext context, platform::Answer reply) {
  Result<json::Value> result = fail(std::string());
  try {
    result = co_await body(std::move(context));
  } catch (...) {
    // A body should not throw; answering keeps the page's promise from hanging forever.
    result = fail(exception_text(std::current_exception()));
  }
  reply(std::move(result));
}

}  // namespace

std::span<const Command> command_table() { return table; }

const Command* find_command(std::string_view name) {
  for (const auto& command : table)
    if (command.name == name) return &command;
  return nullptr;
}

bool invoke_handler(AppState& state, platform::Call& call) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  CommandContext context{state, std::move(call.caller), std::move(call.args), std::string(command->name)};
  if (command->ui_later) {
    try {
      command->ui_later(context, call.answer);
    } catch (...) {
      if (call.answer) std::exchange(call.answer, nullptr)(fail(exception_text(std::current_exception())));
    }
  } else if (command->runs == Runs::ui_thread) {
    Result<json::Value> result = fail(std::string());
    try {
      result = command->ui(context);
    } catch (...) {
      result = fail(exception_text(std::current_exception()));
    }
    call.answer(std::move(result));
  } else {
    platform::spawn(run_task(command->task, std::move(context), std::move(call.answer)));
  }
  return true;
}

}  // namespace talv::app
