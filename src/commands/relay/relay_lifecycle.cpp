#include "commands/relay/relay_lifecycle.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <exception>

#include "commands/relay/http_connect.hpp"
#include "commands/relay/peer_check.hpp"
#include "commands/relay/socks5.hpp"
#include "core/account_config.hpp"
#include "platform/tcp_sockets.hpp"

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

struct StopState {
  explicit StopState(asio::any_io_executor ex) : executor(ex), wake(ex, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor executor;
  asio::steady_timer wake;  // never expires; cancelled to wake the loop
  bool fired = false;       // touched only on `executor`
};

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto accept_backoff = std::chrono::milliseconds(50);

// Out of descriptors or memory, or a peer that gave up before we took it: none of these is the
// listener's fault, so the loop waits a little and accepts again.
bool is_transient_accept_error(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory || ec == errc::connection_aborted;
}

void note_task_exception(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relay task ended by exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "relay task ended by an unknown exception\n");
  }
}

asio::awaitable<void> serve_connection(tcp::socket stream, std::shared_ptr<const ProxyConfig> proxy, RelayKind kind,
                                       PeerCheck peer_check) {
  // The relay hands out the user's proxy credentials to whoever connects, so only the same user may.
  const bool admitted = co_await peer_check(stream);
  if (!admitted) co_return;
  // A relay reports nothing; the texts exist for the tests and for debugging. (No co_await inside
  // ?: here: GCC 12 destroys the temporaries of such an expression twice.)
  if (kind == RelayKind::http_connect) {
    (void)co_await handle_http_connect(std::move(stream), std::move(proxy));
  } else {
    (void)co_await handle_socks5_client(std::move(stream), std::move(proxy));
  }
}

// A strand made from a strand runs inside it, one handler at a time with the outer one; connections
// get strands of the executor underneath the loop's, so they run in parallel with the loop and each other.
asio::any_io_executor executor_underneath(const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return executor;
}

asio::awaitable<void> accept_loop(tcp::acceptor listener, std::shared_ptr<const ProxyConfig> proxy, StopReceiver stop,
                                  RelayKind kind, PeerCheck peer_check) {
  using namespace asio::experimental::awaitable_operators;
  auto& state = *stop.state;
  const auto connection_base = executor_underneath(co_await asio::this_coro::executor);
  while (!state.fired) {
    // Each connection gets its own strand: its two tunnel directions never run at once, other
    // connections do, on any of the runtime's threads.
    const asio::any_io_executor connection_executor = asio::make_strand(connection_base);
    auto outcome = co_await (state.wake.async_wait(await_tuple) ||
                             platform::accept_close_on_exec(listener, tcp::v4(), connection_executor));
    if (outcome.index() == 0) break;
    auto [ec, stream] = std::move(std::get<1>(outcome));
    if (ec) {
      if (!is_transient_accept_error(ec)) break;  // the relay ends silently; its port closes below
      asio::steady_timer pause(co_await asio::this_coro::executor, accept_backoff);
      auto waited = co_await (state.wake.async_wait(await_tuple) || pause.async_wait(await_tuple));
      if (waited.index() == 0) break;
      continue;
    }
    // The relay's answers are small writes that the web view waits for; never let them wait for an ACK.
    stream.set_option(tcp::no_delay(true), ec);
    // Posted, not spawned from here: a spawn starts the task at once on this thread, inside the loop's
    // strand, until its first wait.
    const auto executor = stream.get_executor();
    asio::post(executor, [executor, stream = std::move(stream), proxy, kind, peer_check]() mutable {
      asio::co_spawn(executor, serve_connection(std::move(stream), std::move(proxy), kind, std::move(peer_check)),
                     note_task_exception);
    });
  }
  error_code ignored;
  listener.close(ignored);
}

}  // namespace

RelayKind relay_kind_for(std::string_view server_type) {
  constexpr std::string_view http = "http";
  if (server_type.size() != http.size()) return RelayKind::socks5;
  for (std::size_t i = 0; i < http.size(); ++i) {
    char c = server_type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != http[i]) return RelayKind::socks5;
  }
  return RelayKind::http_connect;
}

StopChannel make_stop_channel(asio::any_io_executor loop_executor) {
  auto state = std::make_shared<StopState>(loop_executor);
  RelayHandle sender([state] {
    // Asio objects are not thread-safe: the stop is carried to the loop's executor, never done here.
    asio::post(state->executor, [state] {
      state->fired = true;
      state->wake.cancel();
    });
  });
  return {std::move(sender), StopReceiver{std::move(state)}};
}

asio::awaitable<void> serve_http_relay(tcp::acceptor listener, std::shared_ptr<const ProxyConfig> proxy,
                                       StopReceiver stop, PeerCheck peer_check) {
  co_await accept_loop(std::move(listener), std::move(proxy), std::move(stop), RelayKind::http_connect,
                       std::move(peer_check));
}

asio::awaitable<void> serve_socks5_relay(tcp::acceptor listener, std::shared_ptr<const ProxyConfig> proxy,
                                         StopReceiver stop, PeerCheck peer_check) {
  co_await accept_loop(std::move(listener), std::move(proxy), std::move(stop), RelayKind::socks5,
                       std::move(peer_check));
}

Result<StartedRelay> start_local_relay(asio::any_io_executor executor, ProxyConfig upstream, PeerCheck peer_check) {
  // The same hosts as a saved account takes, in the same form: the resolver would stop at a NUL or a
  // space, and would look up "bücher.lan" or a name with a soft hyphen as typed.
  auto host = proxy_host_form(upstream.host);
  if (!host) return fail(std::move(host.error()));
  upstream.host = proxy_host_for_connect(*host);
  const asio::any_io_executor loop_executor = asio::make_strand(executor);
  auto channel = make_stop_channel(loop_executor);
  const auto kind = relay_kind_for(upstream.serverType);
  auto proxy = std::make_shared<const ProxyConfig>(std::move(upstream));

  tcp::acceptor listener(loop_executor);
  error_code ec;
  ec = platform::open_close_on_exec(listener, tcp::v4());
  if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  const auto port = listener.local_endpoint(ec).port();
  if (ec) return fail(ec.message());

  if (kind == RelayKind::http_connect)
    asio::co_spawn(loop_executor,
                   serve_http_relay(std::move(listener), std::move(proxy), std::move(channel.receiver),
                                    std::move(peer_check)),
                   note_task_exception);
  else
    asio::co_spawn(loop_executor,
                   serve_socks5_relay(std::move(listener), std::move(proxy), std::move(channel.receiver),
                                      std::move(peer_check)),
                   note_task_exception);
  return StartedRelay{port, std::move(channel.sender)};
}

}  // namespace talv::relay
