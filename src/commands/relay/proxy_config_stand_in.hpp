#pragma once
// Stand-in for the account record's proxy until core/account_config.hpp exists; same fields, same names.
#include <cstdint>
#include <optional>
#include <string>

namespace talv {

struct ProxyConfig {
  bool enabled = false;
  std::string serverType;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool operator==(const ProxyConfig&) const = default;
};

}  // namespace talv
