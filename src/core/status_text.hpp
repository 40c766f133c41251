#pragma once
// How an HTTP reply's status appears inside error texts.

#include <string>

namespace talv {

// "404 Not Found"; a code without a registered reason phrase gives "599 <unknown status code>".
std::string status_text(int code);

}  // namespace talv
