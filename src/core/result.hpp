#pragma once
#include <expected>
#include <string>

namespace talv {

// A value, or the error text that the caller shows or passes on unchanged.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace talv
