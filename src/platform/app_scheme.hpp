#pragma once
// Our own application-local scheme, registered secure, local and CORS-enabled, serving the main
// window's UI from a handler the program gives.
#include <functional>
#include <string>
#include <string_view>

namespace talv::platform {

inline constexpr std::string_view app_scheme = "talv";
inline constexpr std::string_view app_origin = "talv://localhost";

struct SchemeReply {
  bool found = false;
  std::string content_type;
  std::string body;
};
using SchemeHandler = std::function<SchemeReply(std::string_view path)>;

// Before the first web view of the default context exists.
void register_app_scheme(SchemeHandler handler);

}  // namespace talv::platform
