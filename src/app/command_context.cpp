/*
 * Builds the argument-error texts and the typed argument readers of CommandContext; each reader
 * looks its key up in args, and a missing key or a wrong type becomes a failure worded by
 * invalid_args.
 */
#include "app/command_context.hpp"

#include "core/json_read.hpp"

#include <string>

namespace talv::app {

std::string describe_mismatch(const json::Value& value, std::string_view expected) {
  return json::invalid_type(json::Node{value}, expected);
}

std::string CommandContext::invalid_args(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(cause);
}

std::string CommandContext::missing_key(std::string_view key) const {
  return "command " + command + " missing required key " + std::string(key);
}

Result<std::string> CommandContext::text(std::string_view key) const {
  auto it = args.find(std::string(key));
  // A missing required key reads "invalid args `k` for command `c`: command c missing required key
  // k".
  if (it == args.end()) return fail(invalid_args(key, missing_key(key)));
  if (!it->is_string()) return fail(invalid_args(key, describe_mismatch(*it, "a string")));
  return it->get<std::string>();
}

Result<std::optional<std::string>> CommandContext::optional_text(std::string_view key) const {
  auto it = args.find(std::string(key));
  // Null and absence both read as none; any other non-string value is a failure.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(invalid_args(key, describe_mismatch(*it, "a string")));
  return std::optional(it->get<std::string>());
}

Result<bool> CommandContext::boolean(std::string_view key) const {
  auto it = args.find(std::string(key));
  if (it == args.end()) return fail(invalid_args(key, missing_key(key)));
  // No coercion: 1 or "true" fails as not a boolean.
  if (!it->is_boolean()) return fail(invalid_args(key, describe_mismatch(*it, "a boolean")));
  return it->get<bool>();
}

}  // namespace talv::app
