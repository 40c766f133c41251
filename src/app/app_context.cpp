/*
 * Builds the shell's context, refusing an asset table without /index.html, and serves scheme
 * requests: look up the asset, Brotli-decompress it, then pick its content type from key and
 * bytes.
 */
#include "app/app_context.hpp"

#include "app/asset_lookup.hpp"
#include "platform/brotli_stream.hpp"

namespace talv::app {

Result<AppContext> build_app_context() {
  auto assets = embedded_assets();
  if (!find_asset(assets, "/index.html")) return fail("the embedded assets hold no /index.html");
  return AppContext{&builtin_config, grants(), assets};
}

platform::SchemeReply serve_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const EmbeddedAsset* entry = find_asset(assets, path);
  if (!entry) return {};
  auto bytes = platform::brotli_decompress(entry->data);
  // A failed decompression gets the same empty reply as a missing asset.
  if (!bytes) return {};
  std::string type = content_type(entry->key, *bytes);
  return platform::SchemeReply{true, std::move(type), std::move(*bytes)};
}

}  // namespace talv::app
