#include "commands/accounts/session_open.hpp"

#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <system_error>

#include "commands/accounts/opening_lock.hpp"
#include "commands/accounts/session_bookkeeping.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_layout.hpp"
#include "commands/accounts/session_route.hpp"
#include "commands/accounts/session_scripts.hpp"
#include "commands/relay/relay_lifecycle.hpp"
#include "core/url.hpp"
#include "platform/runtime.hpp"
#include "platform/session_view.hpp"

namespace talv::accounts {

namespace {

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Starts a fresh relay for the account and records its handle; the proxy URL points at it.
Result<std::string> start_account_relay(AppState& state, const AccountConfig& account) {
  stop_relay(state, account.id);
  const bool http = relay_speaks_http(account.proxy->serverType);
  ProxyConfig upstream = *account.proxy;
  upstream.host = proxy_host_for_connect(upstream.host);
  auto started = relay::start_local_relay(platform::runtime().get_executor(), upstream);
  if (!started) {
    return fail(std::string(http ? http_relay_listen_error_prefix : socks_relay_listen_error_prefix) +
                started.error());
  }
  const std::string url = relay_proxy_url(http, started->port);
  {
    std::lock_guard lock(state.relays_lock);
    state.relays.insert_or_assign(account.id, std::move(started->handle));
  }
  return url;
}

}  // namespace

boost::asio::awaitable<Result<void>> open_session(AppState& state, AccountConfig account) {
  auto guard = co_await lock_account_opening(account.id);
  co_return co_await open_session(state, std::move(account), guard);
}

boost::asio::awaitable<Result<void>> open_session(AppState& state, AccountConfig account, const OpeningGuard& held) {
  (void)held;
  auto host = resolve_host_window(state);
  if (!host) co_return fail(std::string(main_window_not_ready));
  const std::string label = session_label(account.id);
  if (platform::find_view(label)) co_return Result<void>{};

  auto dir = session_profile_dir(state.data_dir, account.id);
  if (!dir) co_return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) co_return fail(std::string(create_dir_error_prefix) + os_error_text(ec));

  auto address = url::parse_absolute(account.url);
  if (!address) co_return fail(std::string(bad_url_error_prefix) + address.error());
  // A stored file: or javascript: address must never load inside a session.
  if (address->scheme != "http" && address->scheme != "https")
    co_return fail(std::string(bad_url_error_prefix) + std::string(web_scheme_only));

  platform::SessionViewSettings settings;
  settings.label = label;
  settings.address = address->href;
  settings.profile_dir = *dir;
  settings.user_agent = pick_user_agent(account.id, account.userAgent);

  const ProxyRoute route = session_proxy_route(account.proxy);
  // A stored host that carries a port or a path of its own would send the session elsewhere than the
  // record says. One an older version saved in another form ("Proxy.LAN", "bücher.lan") is read as
  // its one form on both routes.
  if (route != ProxyRoute::none && !is_proxy_host(account.proxy->host))
    co_return fail(std::string(bad_proxy_error_prefix) + std::string(bad_proxy_host_error));
  switch (route) {
    case ProxyRoute::none:
      break;
    case ProxyRoute::direct:
      settings.proxy_url = direct_proxy_url(*account.proxy);
      break;
    case ProxyRoute::relay: {
      auto relay_url = start_account_relay(state, account);
      if (!relay_url) co_return fail(relay_url.error());
      settings.proxy_url = std::move(*relay_url);
      break;
    }
  }
  settings.browser_arguments = session_browser_arguments(settings.proxy_url);
  if (settings.proxy_url) {
    auto proxy = url::parse_absolute(*settings.proxy_url);
    if (!proxy) co_return fail(std::string(bad_proxy_error_prefix) + proxy.error());
    // A host the URL Standard allows but WebKit cannot read (a stray "%", an escape that is not
    // UTF-8) would leave the session unproxied.
    if (!platform::proxy_url_readable(proxy->href))
      co_return fail(std::string(bad_proxy_error_prefix) + std::string(url::invalid_domain_character_error));
    settings.proxy_url = proxy->href;
  }

  TranslationSettings translation;
  {
    std::lock_guard lock(state.translation_settings_lock);
    translation = state.translation_settings;
  }
  auto scripts = session_page_scripts(account.id, account.platform, translation);
  settings.scripts = std::move(scripts.program_world);
  settings.page_world_scripts = std::move(scripts.page_world);

  // Bounds, creation, placing and the first reader pass happen in one turn of the UI thread.
  auto create = [&state, &settings, &host]() -> Result<platform::ViewId> {
    auto bounds = session_bounds(state);
    if (!bounds) return fail(bounds.error());
    settings.bounds = platform::PhysicalRect{bounds->x, bounds->y, bounds->w, bounds->h};
    auto view = platform::create_session_view(*host, settings);
    if (!view) return fail(std::string(create_view_error_prefix) + view.error());
    (void)position_session(state, *view);                                // failure leaves it where created
    (void)platform::evaluate_in_program_world(*view, profile_reader_script());  // no result is awaited
    return view;
  };
  auto created = co_await platform::ui_call(create);
  if (!created) co_return fail(created.error());

  {
    std::lock_guard lock(state.open_sessions_lock);
    state.open_sessions.insert_or_assign(account.id, label);
  }
  co_return Result<void>{};
}

}  // namespace talv::accounts
