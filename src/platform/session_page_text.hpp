#pragma once
// Platform-internal: bounds on the page text WebKit would lay out or carry on the UI thread for a
// session view. UI thread.
#include <webkit2/webkit2.h>

#include <cstddef>

namespace talv::platform {

// Connects the tooltip and option-menu handlers to a session view.
void bound_session_page_text(WebKitWebView* view);

// Whether a navigation's address (as WebKit hands it over, already encoded) is past the cap that the
// web-process module keeps in the page's world; such a navigation is refused.
bool address_too_long(const char* uri);

}  // namespace talv::platform
