#pragma once
// The program's one fixed configuration, built in and read-only for the life of the process.
#include <string_view>

#include "build_settings.hpp"

namespace talv::app {

struct MainWindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centered;
};

struct TrayConfig {
  std::string_view id;
  std::string_view image;  // name in the built-in images
  bool menu_on_left_click;
};

struct UpdaterConfig {
  std::string_view endpoint;    // "<update server>/{{target}}/{{arch}}/{{current_version}}"
  std::string_view public_key;  // the minisign public key file, base64 as one line
};

struct BuiltinConfig {
  std::string_view identifier;
  std::string_view product_name;
  std::string_view version;
  MainWindowConfig main_window;
  TrayConfig tray;
  std::string_view window_icon;             // the built-in images "<window_icon>-<size>.png", one per size
  std::string_view content_security_policy;  // empty: none
  bool global_page_interface;
  UpdaterConfig updater;
  std::string_view dev_url;  // used instead of main_window.url by a development build
};

inline constexpr BuiltinConfig builtin_config{
    .identifier = "com.talvenor.app",
    .product_name = "岚屿笺",
    .version = build::version,
    .main_window = {.label = "main",
                    .url = "talv://localhost/index.html",
                    .title = "岚屿笺 · 聚合社交与实时翻译",
                    .width = 960,
                    .height = 720,
                    .min_width = 720,
                    .min_height = 480,
                    .centered = true},
    .tray = {.id = "main-tray", .image = "tray.png", .menu_on_left_click = true},
    .window_icon = "window-icon",
    .content_security_policy = "",
    .global_page_interface = true,
    .updater = {.endpoint = build::update_endpoint, .public_key = build::update_pubkey},
    .dev_url = "http://localhost:1420/",
};

}  // namespace talv::app
