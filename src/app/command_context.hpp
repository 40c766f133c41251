#pragma once
// What a command-table entry gets: the state, the caller, the arguments, and readers that produce
// the bridge's exact argument-error texts.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/app_state.hpp"
#include "core/result.hpp"
#include "platform/caller.hpp"
#include "core/json.hpp"

namespace talv::app {

// "invalid type: integer `5`, expected a string": the JSON reader's description of a mismatch.
std::string describe_mismatch(const json::Value& value, std::string_view expected);

struct CommandContext {
  AppState& state;
  platform::Caller caller;
  json::Value args;  // an object
  std::string command;

  std::string invalid_args(std::string_view key, std::string_view cause) const;
  std::string missing_key(std::string_view key) const;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;

  // A record argument, read by the record's own parser: Result<T> parse(const json::Value&).
  // The parser's error text becomes the cause.
  template <class Parse>
  auto record(std::string_view key, Parse parse) const -> std::invoke_result_t<Parse, const json::Value&> {
    auto it = args.find(std::string(key));
    if (it == args.end()) return fail(invalid_args(key, missing_key(key)));
    auto parsed = parse(*it);
    if (!parsed) return fail(invalid_args(key, parsed.error()));
    return parsed;
  }

  // Same, but null or an absent key reads as none.
  template <class Parse>
  auto optional_record(std::string_view key, Parse parse) const
      -> Result<std::optional<typename std::invoke_result_t<Parse, const json::Value&>::value_type>> {
    auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null()) return std::nullopt;
    auto parsed = parse(*it);
    if (!parsed) return fail(invalid_args(key, parsed.error()));
    return std::optional(std::move(*parsed));
  }
};

// Turns a body's typed result into the call's answer.
//   Result<void> / Result<std::monostate> -> null;  Result<json::Value> as it is;
//   anything json::Value can be built from (strings, bools, numbers, types with nlohmann adl
//   to_json, vectors and optionals of those); or a type with a free `json::Value to_json(const T&)`.
template <class T>
Result<json::Value> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return json::Value(nullptr);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return json::Value(nullptr);
  } else if constexpr (requires(const T& v) {
                         { to_json(v) } -> std::convertible_to<json::Value>;
                       }) {
    return json::Value(to_json(*result));
  } else if constexpr (requires(const T& v) {
                         { to_json(v.front()) } -> std::convertible_to<json::Value>;
                         v.begin();
                       }) {
    json::Value out = json::Value::array();
    for (const auto& item : *result) out.push_back(to_json(item));
    return out;
  } else {
    return json::Value(std::move(*result));
  }
}

}  // namespace talv::app
