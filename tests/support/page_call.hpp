#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace talv::test {

// The end of one async function body run in a page: its result as text, or "js error: …".
struct PageCall {
  bool done = false;
  std::string text;
};

// Starts `body` in the page, in the named script world (none: the page's own); `call` must outlive
// the call, which ends while the caller pumps GLib.
void start_page_call(WebKitWebView* view, const std::string& body, PageCall& call, const char* world = nullptr);

}  // namespace talv::test
