/*
 * Sorts page addresses into local, remote or other by their prefix, and cuts an address down to
 * its scheme and authority.
 */
#include "platform/caller.hpp"

namespace talv::platform {

PageKind classify_page(std::string_view uri, std::string_view label, std::string_view dev_origin) {
  if (uri.starts_with("talv:")) return PageKind::local;
  if (label == "main" && !dev_origin.empty() &&
      (uri == dev_origin || (uri.starts_with(dev_origin) && uri.substr(dev_origin.size()).starts_with("/"))))
    return PageKind::local;
  if (uri.starts_with("http://") || uri.starts_with("https://")) return PageKind::remote;
  return PageKind::other;
}

std::string_view address_origin(std::string_view uri) {
  const std::size_t authority = uri.find("://");
  const std::size_t from = authority == std::string_view::npos ? 0 : authority + 3;
  const std::size_t end = uri.find_first_of(authority == std::string_view::npos ? "?#" : "/?#", from);
  return uri.substr(0, end);
}

}  // namespace talv::platform
