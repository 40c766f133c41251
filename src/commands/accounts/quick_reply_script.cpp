#include "commands/accounts/quick_reply.hpp"

#include "core/json.hpp"

namespace talv::accounts {

std::string quick_reply_script(std::string_view text) {
  // A JSON string is a JavaScript string literal, so any phrase arrives as typed.
  return std::string(quick_reply_snippet) + json::compact(json::Value(std::string(text))) + ");";
}

}  // namespace talv::accounts
