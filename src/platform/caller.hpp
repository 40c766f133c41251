#pragma once
// Who made a bridge call: taken natively from the web view that received the message, never from the page.
#include <cstdint>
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
  PageKind page = PageKind::other;
  // Bit i: the view's address matched the address patterns of grant i of the lists. Worked out when
  // the address changes, so that a call never reads the address itself.
  std::uint64_t address_marks = 0;
};

// The longest address (UTF-8 bytes) the program reads of a view; a page past it may call nothing.
inline constexpr std::size_t caller_address_cap_bytes = std::size_t{32} << 10;

inline bool is_main_window(const Caller& caller) { return caller.label == "main"; }

}  // namespace talv::platform

namespace talv::platform {

// Local: our scheme (and, for the main window of a development build, the dev server's origin);
// remote: http or https; everything else: other.
PageKind classify_page(std::string_view uri, std::string_view label, std::string_view dev_origin);

// The part of an address a same-document change cannot touch: scheme and authority ("https://host:1"),
// or, for an address without an authority, all before its query or fragment. A page's class is a
// function of it (and of the address's length).
std::string_view address_origin(std::string_view uri);

}  // namespace talv::platform
