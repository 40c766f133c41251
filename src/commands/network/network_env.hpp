#pragma once
// Whether the computer sits on a mainland-China network: cheap local signs first (time zone, LANG),
// then three probes without any proxy.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::network {

inline constexpr const char* kMainlandByLocalSigns = "timezone_or_locale=China";
inline constexpr const char* kProbeUserAgent = "Talvenor/0.1";

struct NetworkEnv {
  bool mainland = false;
  std::string detail;
  bool operator==(const NetworkEnv&) const = default;
};

json::Value to_json(const NetworkEnv& env);

// The time-zone identifier decides when it names a China zone (ASCII letters lower-cased).
bool time_zone_says_china(std::string_view windows_id);
// LANG decides when, ASCII letters lower-cased, it begins with "zh_cn" or contains "zh-cn".
bool locale_says_china(std::string_view lang);

// One TCP connection attempt to host:port, the name lookup included, within `limit`.
boost::asio::awaitable<bool> tcp_connects(std::string host, std::uint16_t port, std::chrono::milliseconds limit);

boost::asio::awaitable<Result<NetworkEnv>> detect_network_environment();
boost::asio::awaitable<Result<NetworkEnv>> detect_network_env();

}  // namespace talv::network
