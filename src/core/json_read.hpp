#pragma once
// Record readers, written once, used on parsed values (command arguments) and on JSON text (files,
// service replies). Error texts follow one fixed wording; from text they end with
// " at line L column C" at the place that wording reports (see json.hpp for the column rule).
//
// Writing a reader:
//
//   Result<ProxyConfig> read_proxy_config(json::Node n) {
//     static const json::Fields<ProxyConfig> fields{
//         json::required_field("enabled", &ProxyConfig::enabled, json::read_bool),
//         json::required_field("port", &ProxyConfig::port, json::read_u16),
//         json::optional_field("username", &ProxyConfig::username, json::or_null(json::read_string)),
//     };
//     return json::read_record<ProxyConfig>(n, "ProxyConfig", fields);
//   }
//
//   json::from_value(args["proxy"], read_proxy_config);       // "missing field `enabled`"
//   json::from_text(file_text, json::array_of(read_account));  // "... at line 3 column 7"
//
// Record rules: keys in any order; unknown keys skipped; the first wrong field met wins; a missing
// required key ("missing field `k`", in declaration order) only when no present key was wrong; an
// optional key that is absent keeps the value the record starts with (its member initialiser). A record
// may also be given as an array of its values in declaration order: a missing required value gives
// "invalid length <index>, expected struct <Name> with <count> elements", a missing optional one keeps its
// default, too many values give "invalid length <n>, expected fewer elements in array" (from text:
// "trailing characters"). Anything else gives "invalid type: <found>, expected struct <Name>".
//
// A custom check inside a field reader: return json::fail(json::custom_error(n, "bad colour")).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::json {

struct Origin;  // where the values of one parsed text stand (internal)

// One value being read and, when it came from text, where it stands there.
struct Node {
  const Value& value;
  const Origin* origin = nullptr;
};

// The names of what stood there: "null", "boolean `true`", "integer `5`", "floating point `8080.0`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

// "invalid type: <found>, expected <expected>" (+ position).
std::string invalid_type(Node n, std::string_view expected);
// "invalid value: <found>, expected <expected>" (+ position).
std::string invalid_value(Node n, std::string_view expected);
// Any other message, with the position after the value.
std::string custom_error(Node n, std::string_view message);

Result<std::string> read_string(Node n);  // expected "a string"
Result<bool> read_bool(Node n);           // expected "a boolean"; no numbers, no strings
Result<std::uint16_t> read_u16(Node n);   // integers only; out of range is "invalid value"
Result<std::int32_t> read_i32(Node n);
Result<std::uint32_t> read_u32(Node n);
Result<std::int64_t> read_i64(Node n);
Result<std::uint64_t> read_u64(Node n);
Result<double> read_f64(Node n);          // any number
Result<Value> read_any(Node n);           // the value as it stands

// The member `key` of an object, for readers that must look at one key before choosing how to read the
// rest (a reply's status field). std::nullopt when `n` is not an object or has no such key.
std::optional<Node> member(Node n, std::string_view key);

template <class Read>
using read_result_t = typename std::invoke_result_t<Read, Node>::value_type;

// Null gives std::nullopt, anything else goes to `read`.
template <class Read>
Result<std::optional<read_result_t<Read>>> read_optional(Node n, const Read& read) {
  if (n.value.is_null()) return std::nullopt;
  auto r = read(n);
  if (!r) return fail(std::move(r.error()));
  return std::optional<read_result_t<Read>>(std::move(*r));
}
template <class Read>
auto or_null(Read read) {
  return [read = std::move(read)](Node n) { return read_optional(n, read); };
}

namespace detail {
// Walks an array's elements; stops at the first error. Expected text "a sequence".
std::optional<std::string> read_elements(Node n, const std::function<std::optional<std::string>(Node)>& each);

struct FieldInfo {
  std::string_view key;
  bool required;
};
std::optional<std::string> read_fields(Node n, std::string_view record, std::span<const FieldInfo> fields,
                                       const std::function<std::optional<std::string>(std::size_t, Node)>& read);
std::string read_text(std::string_view text, const std::function<std::optional<std::string>(Node)>& read);
}  // namespace detail

// A JSON array, each element read by `read`.
template <class Read>
Result<std::vector<read_result_t<Read>>> read_array(Node n, const Read& read) {
  std::vector<read_result_t<Read>> out;
  auto err = detail::read_elements(n, [&](Node element) -> std::optional<std::string> {
    auto r = read(element);
    if (!r) return std::move(r.error());
    out.push_back(std::move(*r));
    return std::nullopt;
  });
  if (err) return fail(std::move(*err));
  return out;
}
template <class Read>
auto array_of(Read read) {
  return [read = std::move(read)](Node n) { return read_array(n, read); };
}

// One key of a record and how it lands in the record.
template <class T>
struct Field {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(Node, T&)> read;
};
template <class T>
using Fields = std::vector<Field<T>>;

template <class T, class M, class Read>
Field<T> required_field(std::string_view key, M T::*member, Read read) {
  return {key, true, [member, read = std::move(read)](Node n, T& out) -> std::optional<std::string> {
            auto r = read(n);
            if (!r) return std::move(r.error());
            out.*member = std::move(*r);
            return std::nullopt;
          }};
}
template <class T, class M, class Read>
Field<T> optional_field(std::string_view key, M T::*member, Read read) {
  Field<T> f = required_field(key, member, std::move(read));
  f.required = false;
  return f;
}

// `record` is the bare name ("AccountConfig"); errors say "struct AccountConfig".
template <class T>
Result<T> read_record(Node n, std::string_view record, const Fields<T>& fields, T out = T{}) {
  std::vector<detail::FieldInfo> info;
  info.reserve(fields.size());
  for (const auto& f : fields) info.push_back({f.key, f.required});
  auto err = detail::read_fields(n, record, info,
                                 [&](std::size_t i, Node v) { return fields[i].read(v, out); });
  if (err) return fail(std::move(*err));
  return out;
}

// Reads a value that is already parsed (command arguments): errors carry no position.
template <class Read>
auto from_value(const Value& v, const Read& read) {
  return read(Node{v});
}

// Parses JSON text strictly (json::parse rules) and reads it; every error carries its position.
// A wrong value met before a syntax error is reported rather than the syntax error, as a streaming
// reader would.
template <class Read>
Result<read_result_t<Read>> from_text(std::string_view text, const Read& read) {
  std::optional<read_result_t<Read>> out;
  std::string err = detail::read_text(text, [&](Node n) -> std::optional<std::string> {
    auto r = read(n);
    if (!r) return std::move(r.error());
    out.emplace(std::move(*r));
    return std::nullopt;
  });
  if (!err.empty()) return fail(std::move(err));
  return std::move(*out);
}

}  // namespace talv::json
