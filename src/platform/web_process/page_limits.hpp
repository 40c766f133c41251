#pragma once
// Bounds on what a session page can hand the UI process, shared by the program and its web-process
// module (which includes this alone).
#include <cstddef>

namespace talv::platform {

// The longest address a session page may navigate to within its document (fragment, pushState,
// replaceState), in UTF-16 units. Browsers refuse addresses past 2 MB or less; chat clients use a
// few hundred characters. Past this WebKit would hand each one whole to the UI thread.
inline constexpr std::size_t same_document_address_cap_units = 256 * 1024;

// Option menus of more items than this are not shown (a chat's longest list, countries or
// languages, has a few hundred); WebKit's own copies and inserts every item on the UI thread.
inline constexpr unsigned option_menu_cap = 5000;

}  // namespace talv::platform
