#pragma once
// The URL Standard's host parser, answering the serialised host.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::url {

// input is the host text as the URL held it (valid UTF-8, not yet percent-decoded). An opaque host
// (a non-special scheme's) is only checked and percent-encoded; a special scheme's host is read as
// an IPv6 address in brackets, an IPv4 address, or a domain mapped by UTS #46.
Result<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace talv::url
