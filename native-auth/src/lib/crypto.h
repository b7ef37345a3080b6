// The PKCE verifier and challenge and request ids, on the host's random
// source, SHA-256 and URL-safe Base64.
#pragma once

#include <optional>
#include <string_view>

#include "native_auth/wipe.h"

namespace native_auth::crypto {

// 32 bytes from the system's random source in URL-safe Base64 without
// padding (43 characters); nothing when the random source fails.
std::optional<SecureString> random_text32();
// The SHA-256 digest of `text`, in URL-safe Base64 without padding.
std::optional<SecureString> sha256_base64url(std::string_view text);

}  // namespace native_auth::crypto
