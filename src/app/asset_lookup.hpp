#pragma once
// Serving the embedded UI: which table entry a request path names, and its type of content.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/embedded_assets.hpp"

namespace talv::app {

// Percent-decodes a URL path; invalid escapes stay as they are. Decoded bytes are taken literally,
// so "%2e%2e" is the key "/.." (never a file), and "%00" a NUL inside the key.
std::string percent_decode(std::string_view path);

// The table key a request path yields: strip one trailing "/", decode, empty means "/index.html",
// then the first existing of path, path + ".html", path + "/index.html", "/index.html".
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// ".svg" by name; then PNG by leading bytes; then by extension. Unknown: application/octet-stream.
std::string content_type(std::string_view key, std::string_view bytes);

}  // namespace talv::app
