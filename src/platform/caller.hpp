#pragma once
// Who made a bridge call: taken natively from the web view that received the message, never from the page.
#include <string>
#include <string_view>

namespace talv::platform {

enum class PageKind {
  local,   // a page of our own application-local scheme (or the dev server in a development build)
  remote,  // an http or https page
  other,   // anything else (about:blank, data:, file:); no grant admits it
};

struct Caller {
  std::string label;  // "main" or "session-<account id>"
  std::string uri;    // the calling view's current address
  PageKind page = PageKind::other;
};

inline bool is_main_window(const Caller& caller) { return caller.label == "main"; }

}  // namespace talv::platform

namespace talv::platform {

// Local: our scheme (and, for the main window of a development build, the dev server's origin);
// remote: http or https; everything else: other.
PageKind classify_page(std::string_view uri, std::string_view label, std::string_view dev_origin);

}  // namespace talv::platform
