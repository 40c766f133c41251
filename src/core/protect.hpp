#pragma once
// Secrets at rest (proxy passwords, the service token): sealed for the current user with a key that
// lives outside the data folder, in $XDG_STATE_HOME/com.talvenor.app/secret.key (default
// ~/.local/state/com.talvenor.app/). The key is created once (folder 0700, file 0600) and never replaced
// while it exists: a replaced key would turn every saved secret into an absent one.
//
// Stored form: "talv1:" + base64(nonce || XChaCha20-Poly1305 ciphertext). Text without that prefix
// was written unprotected and reads as itself.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::protect {

inline constexpr std::string_view kProtectedPrefix = "talv1:";

// Seals `plain`. Fails (never returns plain text) when the key cannot be loaded or created.
Result<std::string> protect_text(std::string_view plain);

// Why a protected value did not open. Only `not_ours` is final: a value that waits for an unreadable key
// (permissions, I/O error, a damaged key file) opens again once the key can be read, so it must be kept.
struct OpenFailure {
  enum Kind { not_ours, key_unavailable } kind;
  std::string why;  // for key_unavailable: the key file's error text
};

// The plain text of a stored value: itself when it is not in the protected form; `not_ours` when it is
// sealed with another key, tampered or truncated; `key_unavailable` when the key cannot be read now.
std::expected<std::string, OpenFailure> open_text(std::string_view stored);

// open_text with both failures read as absent.
std::optional<std::string> unprotect_text(std::string_view stored);

bool is_protected(std::string_view stored);

// Loads (or creates) the key now; the key is kept for the life of the process. Start-up may call it to
// report a broken key file early; protect_text and unprotect_text call it on first use.
Result<void> load_key();

// Puts the key file in `dir` instead of the default (an empty path restores the default) and forgets a
// key already loaded. For tests and start-up, before secrets are used.
void use_key_dir(const std::filesystem::path& dir);

}  // namespace talv::protect
