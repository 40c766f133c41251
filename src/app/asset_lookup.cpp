/*
 * Maps request paths to embedded asset entries and names their content types; find_asset trims and
 * decodes the path with percent_decode, then tries candidate keys by exact, linear comparison
 * against the table.
 */
#include "app/asset_lookup.hpp"

namespace talv::app {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EmbeddedAsset* exact(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const auto& entry : table)
    if (entry.key == key) return &entry;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

}  // namespace

std::string percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs both hex digits inside the path; a '%' among the last two bytes is copied as
    // it is.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]);
      int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Example: "%2F" gives hi 2 and lo 15, so 2 * 16 + 15 = 47, the byte '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Only one slash goes, and before decoding: "/docs//" becomes "/docs/", "/" becomes empty, and
  // an encoded "%2F" at the end stays.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "/index.html";
  // The last candidate is always "/index.html", so nullptr comes back only when the table lacks
  // it, which build_app_context checks up front.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")})
    if (const EmbeddedAsset* entry = exact(table, candidate)) return entry;
  return nullptr;
}

std::string content_type(std::string_view key, std::string_view bytes) {
  if (ends_with(key, ".svg")) return "image/svg+xml";
  // The signature check comes before the extension checks, so PNG bytes under any key but ".svg"
  // are typed image/png.
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".ico")) return "image/vnd.microsoft.icon";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace talv::app
