/*
 * Reads minisign public keys and signature files and checks messages against them with libsodium's
 * Ed25519. A key or signature may arrive as the file text itself or as that text base64-encoded on
 * one line; unwrap_file_text picks between the two before split_lines cuts the lines. verify
 * checks the key id, then the message signature (over a BLAKE2b digest for the prehashed
 * algorithm), then the global signature that binds the trusted comment.
 */
#include "commands/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace talv::minisign {
namespace {

// This prefix is stripped from the trusted comment line, and the remainder is both what is signed
// and what verify returns.
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // The buffer holds up to 3 bytes per 4 characters plus 3 spare; 56 characters give 45 bytes of
  // room. Line breaks are skipped, and any other stopping point before the end of the text fails.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, but
// empty lines in the middle are kept.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A one-line base64 setting holds the key or signature file; a text with line breaks is the file itself.
std::string unwrap_file_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Trailing whitespace is stripped first, so a one-line setting with a final newline still counts
  // as one line. Decoded bytes replace the text only when they contain "comment:", so a bare key
  // line falls through as itself.
  if (text.find('\n') == std::string_view::npos) {
    if (auto bytes = decode_base64(text)) {
      std::string inner(bytes->begin(), bytes->end());
      if (inner.find("comment:") != std::string::npos) return inner;
    }
  }
  return std::string(text);
}

// sodium_init returns 0 the first time and 1 once it has already run, so calling it on every
// verify is harmless; only a negative result fails.
bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  auto file = unwrap_file_text(text);
  std::string_view key_line;
  for (auto line : split_lines(file)) {
    // The key line is the first non-empty line that is not the untrusted comment. If there is
    // none, key_line stays empty and decoding fails below.
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    key_line = line;
    break;
  }
  auto bytes = decode_base64(key_line);
  // The 42 bytes are 2 algorithm bytes ("Ed"), an 8-byte key id and a 32-byte key, at the offsets
  // copied below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the update public key is not a minisign public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<std::string> verify(std::span<const std::uint8_t> message, std::string_view signature, const PublicKey& key) {
  if (!ensure_sodium()) return fail("the signature library could not be started");
  auto file = unwrap_file_text(signature);
  auto lines = split_lines(file);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return fail("the signature is not a minisign signature");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // A signature is 2 algorithm bytes, an 8-byte key id and a 64-byte Ed25519 signature, 74 in all;
  // the global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the signature is not a minisign signature");
  // "ED" signs a BLAKE2b digest of the message at the largest output length; "Ed" signs the
  // message itself.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail("the signature uses an unknown algorithm");
  // The key id is compared before any signature check, so a package signed with another key gets
  // its own message.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail("the package was signed with a different key");
  const std::uint8_t* sig_bytes = sig->data() + 10;

  int ok;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), key.key.data());
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, message.data(), message.size(), key.key.data());
  }
  if (ok != 0) return fail("the package signature does not match");

  // The trusted comment is bound to the signature by a second signature over both.
  auto comment = lines[2].substr(trusted_prefix.size());
  // The global signature covers the 64 signature bytes followed by the comment text, so a trusted
  // comment cannot be moved onto another signature.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not match");
  return std::string(comment);
}

}  // namespace talv::minisign
