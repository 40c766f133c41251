#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the key file's text (comment line and key line) base64-encoded as one
// line, as the build setting holds it; the bare key file text and the bare key line are accepted too.
Result<PublicKey> read_public_key(std::string_view text);

// Checks `message` against a signature given as a .sig file's text base64-encoded as one line (the
// bare .sig text is accepted too). Both the legacy and the prehashed algorithm are accepted; the key id
// must match and the trusted comment's global signature must verify. Gives the trusted comment.
Result<std::string> verify(std::span<const std::uint8_t> message, std::string_view signature, const PublicKey& key);

}  // namespace talv::minisign
