#pragma once
// One conversation with the talvenor service: a fresh client with the command's total limit, a
// compact JSON body with sorted keys, the bearer token where the command sends it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"

namespace talv::service {

struct ServiceCall {
  std::string method = "GET";
  std::string path;                 // begins with "/", appended to the base URL as it is
  std::optional<json::Value> body;  // an object; written compact with keys in ascending byte order
  std::optional<std::string> token;
  std::chrono::milliseconds limit{30000};
  bool status_only = false;  // the answer is the status alone: the body is never waited for
};

// Compact JSON with the keys of every object in ascending byte order.
std::string sorted_compact(const json::Value& value);
json::Value sorted(const json::Value& value);

// Sends the call. A client that cannot be made fails with its description alone; a failed send
// fails with `send_prefix`, ": " and the description.
boost::asio::awaitable<Result<http::Reply>> exchange(ServiceCall call, std::string_view send_prefix);

bool is_success(const http::Reply& reply);

// The body as text by its charset; empty when it could not be read.
std::string body_text(const http::Reply& reply);
// The body as UTF-8 JSON; fails with the description of why it could not be read or parsed.
Result<json::Value> body_json(const http::Reply& reply);

// The error text of a refused reply: the body's string `error`, else its string `msg`, else
// "<fallback> <status text>: <body>".
std::string service_error_text(int status, std::string_view body, std::string_view fallback);

}  // namespace talv::service
