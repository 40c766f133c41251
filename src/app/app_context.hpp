#pragma once
// What the shell is built from: the configuration, the permission lists and the embedded assets.
#include <span>

#include "app/builtin_config.hpp"
#include "app/embedded_assets.hpp"
#include "app/permissions.hpp"
#include "core/result.hpp"
#include "platform/app_scheme.hpp"

namespace talv::app {

struct AppContext {
  const BuiltinConfig* config;
  std::span<const Grant> grants;
  std::span<const EmbeddedAsset> assets;
};

Result<AppContext> build_app_context();

// Serves one request path of the application-local scheme from the asset table.
platform::SchemeReply serve_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

}  // namespace talv::app
