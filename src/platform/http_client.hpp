#pragma once
// HTTP client of the program: one `Client` value per request, `co_await http::send(client, request)`.
//
// Every request opens a fresh connection (nothing is pooled or kept between requests), sends no
// User-Agent of its own and only the default header Accept "*/*", follows at most ten redirects and
// verifies TLS certificates and host names. The client's time limit covers the whole exchange:
// connecting, sending, waiting for the head and reading the body.
//
// Error descriptions (`Error::description`) are stable texts that callers put after their prefixes:
//   "request timed out after <N> ms"          the total time limit ran out
//   "could not resolve host: <detail>"        name lookup of the target failed
//   "could not resolve proxy: <detail>"       name lookup of the proxy failed
//   "connection failed: <detail>"             the target refused or could not be reached
//   "proxy error: <detail>"                   the proxy refused, failed or wanted other credentials
//   "TLS error: <detail>"                     handshake failed, certificate or host name not valid
//   "too many redirects (more than 10)"       an eleventh redirect in a row
//   "redirect to a non-https address refused" a request that carries a secret met an https -> http redirect
//   "reply body larger than <N> bytes"        the body exceeds the client's cap
//   "invalid URL: <detail>"                   the request's URL cannot be parsed
//   "transfer failed: <detail>"               any other failure of the exchange
// where <detail> is libcurl's message for the failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace talv::http {

enum class ErrorKind {
  timeout,
  resolve,
  resolve_proxy,
  connect,
  proxy,
  tls,
  too_many_redirects,
  insecure_redirect,
  body_too_large,
  invalid_url,
  transfer,
};

struct Error {
  ErrorKind kind = ErrorKind::transfer;
  std::string description;
};

// An upstream proxy, parsed before the client sees it. Credentials travel as separate values, so a
// password holding "@", ":" or "/" needs no escaping.
struct ProxyEndpoint {
  std::string scheme;  // "http", "https", "socks4", "socks4a", "socks5" or "socks5h"
  std::string host;    // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string username;
  std::string password;
};

enum class ProxyMode {
  system,    // proxy environment variables (either letter case, with no_proxy), else the desktop's settings
  explicit_proxy,
  none,      // no proxy at all: neither the environment nor the desktop can add one
};

inline constexpr std::size_t default_body_cap = 8u << 20;

struct Client {
  std::chrono::milliseconds time_limit{30000};
  ProxyMode proxy_mode = ProxyMode::system;
  ProxyEndpoint proxy;  // used in explicit_proxy mode
  std::size_t body_cap = default_body_cap;
};

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // added to the default Accept "*/*"
  std::optional<std::string> body;
  // Only the head of the final reply is wanted; the body is never read.
  bool head_only = false;
  // The request carries a secret (a bearer token): it never follows a redirect from https to http,
  // and the Authorization header never goes to another origin.
  bool carries_secret = false;
};

struct Reply {
  int status = 0;
  std::vector<Header> headers;  // of the final reply, names as sent
  std::string final_url;
  // From just before the request was handed to the transport until the final head had arrived.
  std::chrono::nanoseconds latency{0};
  // The body, or why it could not be read (the time limit ran out after the head, the cap was
  // exceeded, the connection broke). Empty and never an error in head-only mode.
  std::expected<std::string, Error> body;
};

// Value of the first header of that name (case-insensitive), if any.
std::optional<std::string> header_value(const Reply& reply, std::string_view name);

// Checks that the transport is usable; fails with a description when it is not.
std::expected<Client, std::string> make_client(std::chrono::milliseconds time_limit);

// Parses "scheme://[user[:password]@]host:port" (credentials percent-decoded). Fails with a short
// English message when the text is no such URL, the scheme is not a proxy scheme, the host is empty
// or holds characters that no host may hold, or the port is missing or out of range.
std::expected<ProxyEndpoint, std::string> parse_proxy_url(std::string_view url);

// The proxy address in the form the transport takes, without credentials ("socks5h://[::1]:1080").
std::string proxy_address(const ProxyEndpoint& proxy);

// Sends the request; completes on the calling coroutine's executor. Takes its arguments by value:
// a coroutine must not hold references to its caller's temporaries.
boost::asio::awaitable<std::expected<Reply, Error>> send(Client client, Request request);

}  // namespace talv::http
