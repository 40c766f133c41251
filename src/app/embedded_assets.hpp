#pragma once
// The tables that the build packs into the program (see cmake/asset_packer.cpp).
#include <span>
#include <string_view>

namespace talv::app {

struct EmbeddedAsset {
  std::string_view key;                 // URL path, beginning with "/"
  std::span<const unsigned char> data;  // the file as one Brotli stream
};

struct BuiltinImage {
  std::string_view name;                // "logo.png", "tray.png"
  std::span<const unsigned char> data;  // the file's bytes as they are
};

std::span<const EmbeddedAsset> embedded_assets();
std::span<const BuiltinImage> builtin_images();

}  // namespace talv::app
