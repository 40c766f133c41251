/*
 * Copies the built-in main-window settings into a platform window description, swapping the URL
 * for the development server's when asked. It also derives that server's origin from the same
 * address.
 */
#include "app/main_window_config.hpp"

#include "app/embedded_assets.hpp"

namespace talv::app {

platform::WindowConfig main_window_config(const BuiltinConfig& config, bool dev_ui) {
  const auto& w = config.main_window;
  platform::WindowConfig window;
  window.label = w.label;
  window.title = w.title;
  window.url = dev_ui ? std::string(config.dev_url) : std::string(w.url);
  window.width = w.width;
  window.height = w.height;
  window.min_width = w.min_width;
  window.min_height = w.min_height;
  window.centered = w.centered;
  // An icon counts only when its name is window_icon plus a dash. With "icon", "icon-32.png" is
  // taken, but "icon.png" and "iconic.png" are not.
  for (const auto& image : builtin_images())
    if (image.name.starts_with(config.window_icon) && image.name.substr(config.window_icon.size()).starts_with('-'))
      window.icon_pngs.push_back(image.data);
  return window;
}

std::string dev_server_origin(const BuiltinConfig& config) {
  std::string origin(config.dev_url);
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

}  // namespace talv::app
