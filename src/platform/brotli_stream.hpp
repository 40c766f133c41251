#pragma once
#include <span>
#include <string>

#include "core/result.hpp"

namespace talv::platform {

// Decompresses one whole Brotli stream; fails on a corrupt or truncated stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace talv::platform
