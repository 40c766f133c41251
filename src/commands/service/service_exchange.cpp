/*
 * Sends one request to the talvenor service and reads its reply. exchange builds a fresh client
 * with the call's limit and turns the call into a request: the body becomes compact JSON with
 * every object's keys sorted, and the token becomes a bearer header. Callers then check is_success
 * and read the body with body_text or body_json, or build a failure message with
 * service_error_text.
 */
#include "commands/service/service_exchange.hpp"

#include <algorithm>
#include <vector>

#include "commands/service/reply_text.hpp"
#include "core/status_text.hpp"
#include "platform/http_endpoints.hpp"

namespace talv::service {

// Rebuilds the value depth-first, filling each new object in sorted key order and keeping array
// order. For example {"b":1,"a":[{"d":0,"c":0}]} becomes {"a":[{"c":0,"d":0}],"b":1}, while
// scalars come back unchanged.
json::Value sorted(const json::Value& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::ranges::sort(keys);  // std::string compares bytes as unsigned char
    json::Value out = json::Value::object();
    for (auto& k : keys) out[k] = sorted(value.at(k));
    return out;
  }
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

std::string sorted_compact(const json::Value& value) { return json::compact(sorted(value)); }

// The call is taken by value so the coroutine owns its strings across the co_await.
boost::asio::awaitable<Result<http::Reply>> exchange(ServiceCall call, std::string_view send_prefix) {
  auto client = http::make_client(call.limit);
  if (!client) co_return fail(client.error());
  http::Request request;
  request.method = call.method;
  // The path is joined to the base URL with no separator added.
  request.url = http::endpoints().service_base_url + call.path;
  request.head_only = call.status_only;
  if (call.body) {
    request.body = sorted_compact(*call.body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (call.token) {
    request.headers.emplace_back("Authorization", "Bearer " + *call.token);
    request.carries_secret = true;
  }
  auto reply = co_await http::send(*client, std::move(request));
  // A client failure passes through unchanged; only a send failure gets the prefix.
  if (!reply) co_return fail(std::string(send_prefix) + ": " + reply.error().description);
  co_return std::move(*reply);
}

bool is_success(const http::Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

std::string body_text(const http::Reply& reply) {
  if (!reply.body) return {};
  // A missing Content-Type gives an empty label, which decode_body reads as UTF-8.
  return decode_body(*reply.body, charset_of(http::header_value(reply, "Content-Type").value_or("")));
}

Result<json::Value> body_json(const http::Reply& reply) {
  // Unlike body_text, a body that could not be read is a failure carrying its description.
  if (!reply.body) return fail(reply.body.error().description);
  return json::parse(*reply.body);
}

std::string service_error_text(int status, std::string_view body, std::string_view fallback) {
  // The key "error" is tried before "msg", and a non-string value is skipped. A body that is not a
  // JSON object goes straight to the fallback text.
  if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
    for (const char* key : {"error", "msg"}) {
      auto it = parsed->find(key);
      // The service's own words reach a toast: escaped and cut, like every peer's text.
      if (it != parsed->end() && it->is_string()) return json::quoted_in_error(it->get_ref<const std::string&>());
    }
  }
  return std::string(fallback) + " " + status_text(status) + ": " + json::quoted_in_error(body);
}

}  // namespace talv::service
