#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::accounts {

// Desktop user agents a session may present; one is picked by the account id when none is stored.
inline constexpr std::array<std::string_view, 5> user_agent_table = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36 Edg/124.0.2478.51",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
    "Safari/605.1.15",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:125.0) Gecko/20100101 Firefox/125.0",
};

// The browser arguments every session carries. WebKit takes no such switches; the session view maps
// the ones that have a WebKit setting and this text stays the record of what a session asks for.
inline constexpr std::string_view fixed_browser_arguments =
    "--disable-features=WebRtcHideLocalIpsWithMdns,FIRST_PARTY_HTTPS_CACHE_PARTITIONING,msWebOOUI,msPdfOOUI,"
    "msSmartScreenProtection,DnsOverHttps,Quic,EncryptionAtRestEnabledForUrls "
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --enforce-webrtc-ip-permission-check "
    "--user-agent-level=2 --disable-quic --disable-backforward-cache --proxy-bypass-list=<-loopback>";

inline constexpr std::string_view session_label_prefix = "session-";
inline constexpr std::string_view not_folder_safe_error = "账号 ID 不能用作文件夹名";

// "session-" and the id exactly as stored.
std::string session_label(std::string_view account_id);

// The id's profile folder below data_dir/sessions, or a refusal for an id that is not folder-safe.
Result<std::filesystem::path> session_profile_dir(const std::filesystem::path& data_dir,
                                                  std::string_view account_id);

// The stored user agent when it is not blank (used untrimmed), else the table entry chosen by the id.
std::string pick_user_agent(std::string_view account_id, const std::optional<std::string>& user_agent);

// h = h*31 + b over the id's bytes, wrapping at 32 bits.
std::uint32_t user_agent_hash(std::string_view account_id);

// 32-bit FNV-1a over the id's bytes.
std::uint32_t fingerprint_seed(std::string_view account_id);

// " --proxy-server=<url> --proxy-bypass-list=<-loopback>;127.0.0.1;localhost"
std::string proxy_switches(std::string_view proxy_url);

// The fixed arguments, followed by the proxy switches when the session uses a proxy.
std::string session_browser_arguments(const std::optional<std::string>& proxy_url);

}  // namespace talv::accounts
