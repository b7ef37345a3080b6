/*
 * Produces the sign-in's random texts and digests as URL-safe Base64 in wiping strings; a failure
 * of the host's random source or hash comes back as an empty optional.
 */
#include "crypto.h"

#include <array>

#include "host/crypto.h"
#include "host/secure.h"

namespace native_auth::crypto {

std::optional<SecureString> random_text32() {
  SecureBytes bytes(32);
  if (!host::random_bytes(bytes)) return std::nullopt;
  return host::crypto::base64_encode_secret(bytes, host::crypto::Base64::UrlSafeUnpadded);
}

std::optional<SecureString> sha256_base64url(std::string_view text) {
  auto digest = host::crypto::sha256(host::bytes_of(text));
  if (!digest) return std::nullopt;
  return host::crypto::base64_encode_secret(*digest, host::crypto::Base64::UrlSafeUnpadded);
}

}  // namespace native_auth::crypto
