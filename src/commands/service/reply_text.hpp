#pragma once
// Decoding a reply body by the charset its Content-Type names (WHATWG Encoding Standard labels).
#include <string>
#include <string_view>

namespace talv::service {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type);

// The body as UTF-8: decoded by the label's encoding, UTF-8 for no label or an unknown one; a
// leading byte-order mark overrides the label and is dropped; bytes that do not decode become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view charset_label);

}  // namespace talv::service
