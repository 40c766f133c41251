/*
 * Sends HTTP requests through libcurl on one background transport thread and hands the results to
 * Asio coroutines. send builds a Transfer, and setup turns the Request and Client into easy-handle
 * options. The Transfer then goes into the queue of the lazily created Transport, whose thread
 * adds it to a multi handle and drives it. While a transfer runs, header_cb and write_cb fill in
 * its status, headers and body. On completion finish turns the CURLcode into a Reply or an Error,
 * and done posts that outcome to the awaiting coroutine's executor.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "build_settings.hpp"
#include "platform/http_endpoints.hpp"
#include "platform/http_system_proxy.hpp"
#include "platform/tcp_sockets.hpp"

namespace talv::http {
namespace {

using Outcome = std::expected<Reply, Error>;
using Clock = std::chrono::steady_clock;

// The comparison is ASCII-only, and strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The front loses only blanks and tabs, and the back also loses CR and LF, since header lines
// arrive with their line ending.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl opens its connections without close-on-exec; this hook opens them with it.
curl_socket_t open_socket_cb(void*, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC is ORed into the type, so a child started later does not inherit the connection.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A name lookup makes a socket pair without the flag, on the transport thread inside
// curl_multi_perform; the loop marks it once that call returns.
std::atomic<bool> lookup_started{false};

// Runs on the transport thread as a lookup begins, and returning 0 lets the lookup go on. run
// reads and resets the flag after each curl_multi_perform.
int resolver_start_cb(void*, void*, void*) {
  lookup_started.store(true, std::memory_order_relaxed);
  return 0;
}

// One request on its way through the transport thread.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Request request;
  Client client;
  std::string proxy_url;  // kept alive for curl
  char errbuf[CURL_ERROR_SIZE] = {};

  // started is stamped when the transport adds the handle, and head_end when the final head ends.
  // Their difference is the reply's latency.
  Clock::time_point started;
  Clock::time_point head_end;
  int head_status = 0;
  bool head_has_location = false;
  // Set once a head ends that is neither interim (1xx) nor a redirect curl follows.
  bool final_head_seen = false;
  bool stopped_after_head = false;  // head-only mode ended the transfer on purpose
  bool body_over_cap = false;
  std::vector<Header> head_headers;
  std::string body;

  // Called once, on the transport thread, with the outcome.
  std::move_only_function<void(Outcome)> done;

  // run removes the easy handle from the multi handle before a finished Transfer is destroyed
  // here.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Called once per header line, status lines included. Returning anything other than size*n makes
// curl stop with a write error, which head-only mode uses. Example: for "HTTP/1.1 302 Found" the
// three characters after the first space give 302. "Location: …" then sets head_has_location, so
// the blank line does not mark a final head. The next "HTTP/1.1 200 OK" starts over.
size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new head begins: a redirect's or an interim reply's head is replaced by the next one.
    t->head_headers.clear();
    t->head_has_location = false;
    t->head_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto code = line.substr(sp + 1, 3);
      // When the three characters are not digits, head_status stays 0.
      std::from_chars(code.data(), code.data() + code.size(), t->head_status);
    }
    return size * n;
  }
  auto content = trim_ws(line);
  if (content.empty()) {
    bool interim = t->head_status >= 100 && t->head_status < 200;
    bool followed = t->head_has_location && is_redirect_status(t->head_status);
    if (!interim && !followed) {
      t->final_head_seen = true;
      t->head_end = Clock::now();
      if (t->request.head_only) {
        t->stopped_after_head = true;
        return 0;  // ends the transfer; reported as a head without a body
      }
    }
    return size * n;
  }
  // Lines without a colon are ignored.
  auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    auto name = content.substr(0, colon);
    auto value = trim_ws(content.substr(colon + 1));
    if (iequals(name, "location")) t->head_has_location = true;
    t->head_headers.emplace_back(std::string(name), std::string(value));
  }
  return size * n;
}

// In head-only mode any body byte stops the transfer. With a cap of 1000 and 900 bytes stored, a
// 200-byte chunk is refused whole, and finish reports the write error as body_too_large.
size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->request.head_only) {
    t->stopped_after_head = true;
    return 0;
  }
  if (t->body.size() + len > t->client.body_cap) {
    t->body_over_cap = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// curl's error buffer, when filled, is more specific than the code's generic text.
std::string detail_of(const Transfer& t, CURLcode code) {
  return t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// curl's text often opens with the very cause our words already name ("Could not resolve host: h")
// and closes with the code's generic text after a colon; both are cut so the cause is said once.
std::string said_once(std::string_view cause, std::string_view detail, CURLcode code,
                      std::initializer_list<std::string_view> same_cause = {}) {
  // Example: a detail "Could not resolve host: h: G", where G is the generic text, first loses ":
  // G". It then loses the leading repeat and the ": " after it, giving "could not resolve host:
  // h". Only the first matching repeat is cut.
  const std::string_view generic = curl_easy_strerror(code);
  if (detail.size() > generic.size() + 2 && detail.ends_with(generic) &&
      detail.substr(detail.size() - generic.size() - 2, 2) == ": ")
    detail.remove_suffix(generic.size() + 2);
  for (auto repeat : same_cause) {
    if (!starts_with_nocase(detail, repeat)) continue;
    detail.remove_prefix(repeat.size());
    while (!detail.empty() && (detail.front() == ':' || detail.front() == ' ')) detail.remove_prefix(1);
    break;
  }
  if (detail.empty()) return std::string(cause);
  return std::string(cause) + ": " + std::string(detail);
}

// Maps curl codes to an ErrorKind. A failed connect is blamed on the proxy whenever one is set. An
// unsupported protocol on a secret-carrying request is read as the redirect that setup limited to
// https.
Error error_for(const Transfer& t, CURLcode code) {
  const std::string detail = detail_of(t, code);
  const auto say = [&](std::string_view cause, std::initializer_list<std::string_view> same_cause = {}) {
    return said_once(cause, detail, code, same_cause);
  };
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // The time given is the client's configured limit, not the time measured.
      return {ErrorKind::timeout, "request timed out after " + std::to_string(t.client.time_limit.count()) + " ms"};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {ErrorKind::resolve,
              say("could not resolve host", {"could not resolve host", "couldn't resolve host name"})};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ErrorKind::resolve_proxy,
              say("could not resolve proxy", {"could not resolve proxy", "couldn't resolve proxy name"})};
    case CURLE_COULDNT_CONNECT:
      if (t.client.proxy_mode != ProxyMode::none && !t.proxy_url.empty())
        return {ErrorKind::proxy, say("proxy error")};
      return {ErrorKind::connect, say("connection failed", {"failed to connect to", "couldn't connect to server"})};
    case CURLE_PROXY:
      return {ErrorKind::proxy, say("proxy error")};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return {ErrorKind::tls, say("TLS error")};
    case CURLE_TOO_MANY_REDIRECTS:
      // The 10 matches CURLOPT_MAXREDIRS in setup.
      return {ErrorKind::too_many_redirects, "too many redirects (more than 10)"};
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (t.request.carries_secret) return {ErrorKind::insecure_redirect, "redirect to a non-https address refused"};
      return {ErrorKind::invalid_url, say("invalid URL")};
    case CURLE_URL_MALFORMAT:
      return {ErrorKind::invalid_url, say("invalid URL", {"URL using bad/illegal format or missing URL"})};
    case CURLE_FILESIZE_EXCEEDED:
      return {ErrorKind::body_too_large, "reply body larger than " + std::to_string(t.client.body_cap) + " bytes"};
    case CURLE_RECV_ERROR:
      // A proxy that refuses a CONNECT tunnel (a 407 among them) ends up here.
      if (detail.find("CONNECT") != std::string::npos || detail.find("roxy") != std::string::npos)
        return {ErrorKind::proxy, say("proxy error")};
      return {ErrorKind::transfer, say("transfer failed")};
    default:
      return {ErrorKind::transfer, say("transfer failed")};
  }
}

// Separates a failed request from a reply whose body failed. A head-only stop shows up as a write
// error with stopped_after_head and counts as a good body. A 200 reply whose body passes the cap
// gives a Reply with status 200 and the error in its body. A timeout before the final head gives
// the Error itself.
Outcome finish(Transfer& t, CURLcode code) {
  Error body_error;
  bool body_ok = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped_after_head);
  if (code == CURLE_WRITE_ERROR && t.body_over_cap) {
    body_error = {ErrorKind::body_too_large, "reply body larger than " + std::to_string(t.client.body_cap) + " bytes"};
  } else if (!body_ok) {
    body_error = error_for(t, code);
  }
  // The cap met a declared Content-Length: the head is complete, only the body is refused.
  if (code == CURLE_FILESIZE_EXCEEDED && t.head_status >= 200 && !t.final_head_seen) {
    t.final_head_seen = true;
    t.head_end = Clock::now();
  }
  // Without a complete final head the request itself failed; after it only the body did.
  if (!t.final_head_seen) {
    if (code == CURLE_OK) {  // cannot happen with a well-formed reply; keep the status anyway
      t.head_end = Clock::now();
    } else {
      return std::unexpected(body_error);
    }
  }
  Reply reply;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  // When curl reports no code, the status parsed by header_cb is used.
  reply.status = status ? int(status) : t.head_status;
  char* url = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) reply.final_url = url;
  reply.headers = std::move(t.head_headers);
  // Latency runs to the end of the final head, not to the end of the body.
  reply.latency = t.head_end - t.started;
  if (body_ok) {
    reply.body = t.request.head_only ? std::string() : std::move(t.body);
  } else {
    reply.body = std::unexpected(body_error);
  }
  return reply;
}

// The transport: one thread driving a curl multi handle. Requests come in through a queue and leave
// through their completion functions, which post back to the awaiting coroutine's executor.
struct Transport {
  // Created and used on the transport thread, except for curl_multi_wakeup from submit and the
  // destructor. lock guards incoming and stopping.
  CURLM* multi = nullptr;
  std::mutex lock;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;

  // The constructor waits until the thread has made the multi handle, so submit never sees it
  // null. The thread touches ready only before that wait returns.
  Transport() {
    // libcurl and OpenSSL are set up on the transport's own thread: OpenSSL keeps per-thread state,
    // which a runtime thread that lives until exit would never give back.
    std::promise<void> ready;
    thread = std::thread([this, &ready] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      multi = curl_multi_init();
      // Its wake-up pair is made without close-on-exec; marked before any request can start a child.
      platform::mark_unflagged_sockets_close_on_exec();
      ready.set_value();
      run();
    });
    ready.get_future().wait();
  }
  // The wake-up breaks curl_multi_poll, so the loop sees stopping on its next pass. The join comes
  // before the multi handle is cleaned up.
  ~Transport() {
    {
      std::lock_guard g(lock);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
    curl_global_cleanup();
  }

  // Callable from any thread. The wake-up starts the new transfer without waiting out the poll's
  // 1000 ms.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard g(lock);
      incoming.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  // Each pass moves queued transfers into the multi handle, performs, and reaps finished ones. A
  // transfer that cannot be added completes at once with a transfer error.
  void run() {
    std::vector<std::unique_ptr<Transfer>> active;
    for (;;) {
      {
        std::lock_guard g(lock);
        if (stopping) break;
        while (!incoming.empty()) {
          auto t = std::move(incoming.front());
          incoming.pop_front();
          t->started = Clock::now();
          if (CURLMcode mc = curl_multi_add_handle(multi, t->easy); mc != CURLM_OK) {
            t->done(std::unexpected(Error{ErrorKind::transfer, std::string("transfer failed: ") + curl_multi_strerror(mc)}));
            continue;
          }
          active.push_back(std::move(t));
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      // exchange resets the flag, so the marking happens once per pass that started a lookup.
      if (lookup_started.exchange(false, std::memory_order_relaxed)) platform::mark_unflagged_sockets_close_on_exec();
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = std::ranges::find_if(active, [&](auto& t) { return t->easy == msg->easy_handle; });
        if (it == active.end()) continue;
        CURLcode code = msg->data.result;
        std::unique_ptr<Transfer> t = std::move(*it);
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        Outcome outcome = finish(*t, code);
        // done lives inside the Transfer, so it is moved out before the Transfer is freed and
        // called afterwards.
        auto done = std::move(t->done);
        t.reset();
        done(std::move(outcome));
      }
      // Waits up to 1000 ms for socket activity or a wake-up.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Shutting down with requests in flight: their coroutines are gone with the process.
    for (auto& t : active) curl_multi_remove_handle(multi, t->easy);
  }
};

// A function-local static, created on first use by make_client or send and destroyed at exit,
// which stops the thread.
Transport& transport() {
  static Transport instance;
  return instance;
}

// IPv6 literals contain ':' and need brackets: "::1" becomes "[::1]".
std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A null result from curl_easy_escape gives an empty string.
std::string escaped(CURL* e, const std::string& text) {
  char* out = curl_easy_escape(e, text.data(), static_cast<int>(text.size()));
  std::string result = out ? out : "";
  curl_free(out);
  return result;
}

// An empty Reply means success, and only a rejected URL fails here. The error buffer and the
// callbacks' user pointer point into the heap-allocated Transfer, which does not move while curl
// runs.
Outcome setup(Transfer& t) {
  CURL* e = t.easy;
  const Request& r = t.request;
  auto set = [&](auto option, auto value) { return curl_easy_setopt(e, option, value); };
  if (set(CURLOPT_URL, r.url.c_str()) != CURLE_OK)
    return std::unexpected(Error{ErrorKind::invalid_url, "invalid URL: " + r.url});
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, open_socket_cb);
  set(CURLOPT_RESOLVER_START_FUNCTION, resolver_start_cb);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Only a secret-carrying request that starts on https has its redirects limited to https. A
  // redirect to http then fails with CURLE_UNSUPPORTED_PROTOCOL, which error_for reports as
  // insecure_redirect.
  const bool https_only = r.carries_secret && r.url.starts_with("https:");
  set(CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  // Authorization stays with the origin it was meant for (libcurl's default; stated so it stays so).
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, t.client.time_limit.count())));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.client.body_cap));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, header_cb);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, write_cb);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Test builds only: a configured CA file becomes the trust store for both the server and the
  // proxy.
  if constexpr (build::test_build) {
    std::string ca = endpoints().ca_file;
    if (!ca.empty()) {
      set(CURLOPT_CAINFO, ca.c_str());
      set(CURLOPT_PROXY_CAINFO, ca.c_str());
    }
  }

  // An empty CURLOPT_PROXY turns proxy use off, environment variables included, and an empty
  // NOPROXY lists no exceptions.
  switch (t.client.proxy_mode) {
    case ProxyMode::none:
      set(CURLOPT_PROXY, "");
      set(CURLOPT_NOPROXY, "");
      break;
    case ProxyMode::explicit_proxy:
      // proxy_url stays in the Transfer for curl, and error_for reads it to decide whether to
      // blame the proxy.
      t.proxy_url = proxy_address(t.client.proxy);
      set(CURLOPT_PROXY, t.proxy_url.c_str());
      set(CURLOPT_NOPROXY, "");
      if (!t.client.proxy.username.empty() || !t.client.proxy.password.empty()) {
        // libcurl percent-decodes these two options, so they go in encoded to arrive unchanged.
        set(CURLOPT_PROXYUSERNAME, escaped(e, t.client.proxy.username).c_str());
        set(CURLOPT_PROXYPASSWORD, escaped(e, t.client.proxy.password).c_str());
      }
      break;
    case ProxyMode::system: {
      SystemProxy sp = system_proxy_for(r.url);
      t.proxy_url = sp.proxy;
      set(CURLOPT_PROXY, t.proxy_url.c_str());
      // curl copies option strings, so the temporary no_proxy text may go.
      set(CURLOPT_NOPROXY, sp.no_proxy.c_str());
      break;
    }
  }

  // An empty "Expect:" removes the header curl would add itself.
  t.headers = curl_slist_append(t.headers, "Accept: */*");
  // No "Expect: 100-continue" wait before large bodies.
  t.headers = curl_slist_append(t.headers, "Expect:");
  for (auto& [name, value] : r.headers) {
    std::string line = name + ": " + value;
    if (value.empty()) line = name + ";";  // curl's form for a header with an empty value
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  set(CURLOPT_HTTPHEADER, t.headers);

  // GET and POST have their own options, and any other method goes through CUSTOMREQUEST.
  if (r.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  // curl does not copy POSTFIELDS, so the body must live in t->request until the transfer ends.
  // The size is given so that bytes after a NUL are sent too.
  if (r.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    set(CURLOPT_POSTFIELDS, r.body->data());
  }
  return Reply{};
}

}  // namespace

// The match is case-insensitive, and with duplicate headers the first one wins.
std::optional<std::string> header_value(const Reply& reply, std::string_view name) {
  for (auto& [n, v] : reply.headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// The transport is started first, so curl's global set-up has run on its thread before the
// features are read. A libcurl without SSL is refused.
std::expected<Client, std::string> make_client(std::chrono::milliseconds time_limit) {
  (void)transport();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return std::unexpected(std::string("HTTP client has no TLS support"));
  Client c;
  c.time_limit = time_limit;
  return c;
}

std::expected<ProxyEndpoint, std::string> parse_proxy_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected("invalid proxy URL: " + parsed.error().message());
  const auto& u = *parsed;
  ProxyEndpoint p;
  p.scheme = u.scheme();
  std::ranges::transform(p.scheme, p.scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::ranges::find(schemes, p.scheme) == std::end(schemes))
    return std::unexpected("unsupported proxy scheme: " + p.scheme);
  if (!u.has_authority()) return std::unexpected(std::string("invalid proxy URL: no host"));
  if (!u.encoded_path().empty() && u.encoded_path() != "/")
    return std::unexpected(std::string("invalid proxy URL: unexpected path"));
  if (u.has_query() || u.has_fragment())
    return std::unexpected(std::string("invalid proxy URL: unexpected query or fragment"));
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      p.host = u.host_address();
      break;
    case boost::urls::host_type::ipv6:
      p.host = u.host_address();
      break;
    case boost::urls::host_type::name: {
      // A percent-encoded host could smuggle NUL, CR LF or blanks past the URL syntax.
      if (u.encoded_host().contains('%')) return std::unexpected(std::string("invalid proxy URL: invalid host"));
      p.host = u.host();
      break;
    }
    default:
      return std::unexpected(std::string("invalid proxy URL: invalid host"));
  }
  if (p.host.empty()) return std::unexpected(std::string("invalid proxy URL: empty host"));
  if (!u.has_port() || u.port().empty()) return std::unexpected(std::string("invalid proxy URL: no port"));
  unsigned port = 0;
  auto ps = u.port();
  // A partial number fails: "80x" leaves end short, and "0" and "70000" are out of range.
  auto [end, ec] = std::from_chars(ps.data(), ps.data() + ps.size(), port);
  if (ec != std::errc{} || end != ps.data() + ps.size() || port == 0 || port > 65535)
    return std::unexpected("invalid proxy URL: invalid port " + std::string(ps));
  p.port = static_cast<std::uint16_t>(port);
  if (u.has_userinfo()) {
    // Boost.URL gives these decoded. proxy_address leaves them out, and setup escapes them again
    // for curl.
    p.username = u.user();
    p.password = u.password();
  }
  return p;
}

// Credentials never appear in this text.
std::string proxy_address(const ProxyEndpoint& proxy) {
  return proxy.scheme + "://" + host_for_url(proxy.host) + ":" + std::to_string(proxy.port);
}

// The Transfer is built and configured before the await, so a setup error returns without reaching
// the transport. The work guard keeps the handler's executor from running out of work while the
// request is in flight, and it is released after the post.
boost::asio::awaitable<std::expected<Reply, Error>> send(Client client, Request request) {
  auto t = std::make_unique<Transfer>();
  t->client = client;
  t->request = std::move(request);
  t->easy = curl_easy_init();
  if (!t->easy) co_return std::unexpected(Error{ErrorKind::transfer, "transfer failed: cannot start a transfer"});
  if (auto ok = setup(*t); !ok) co_return std::unexpected(ok.error());

  // The initiation holds a plain pointer: GCC 12 mishandles move-only captures in co_await operands.
  Transfer* pending = t.release();
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
      [pending](auto handler) {
        // Ownership goes back to a unique_ptr here and then to the transport's queue.
        std::unique_ptr<Transfer> t(pending);
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        // Runs on the transport thread. The post makes the coroutine resume on its own executor
        // instead.
        t->done = [handler = std::move(handler), work = std::move(work)](Outcome outcome) mutable {
          auto executor = work.get_executor();
          boost::asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
          work.reset();
        };
        transport().submit(std::move(t));
      },
      boost::asio::use_awaitable);
}

}  // namespace talv::http
