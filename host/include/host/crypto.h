// SHA-256, Base64 and Ed25519 signature verification.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/secure.h"

struct evp_md_ctx_st;

namespace host::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256 (OpenSSL, hardware-accelerated where the CPU allows).
// Feed any number of chunks, then finish once. A failure of the library
// (which needs memory to start) makes update and finish fail.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  bool update(std::span<const std::uint8_t> bytes);
  bool update(std::string_view bytes) { return update(bytes_of(bytes)); }
  // The digest of everything fed; afterwards the object is spent.
  std::optional<Sha256Digest> finish();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
  bool ok_ = false;
};

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

enum class Base64 : std::uint8_t {
  Standard,         // RFC 4648 alphabet with "+" and "/", padded with "="
  UrlSafeUnpadded,  // RFC 4648 URL-safe alphabet with "-" and "_", no padding
};

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 variant);
// The same, into a wiping container, for secrets.
SecureString base64_encode_secret(std::span<const std::uint8_t> bytes, Base64 variant);

// Strict decoding: only the variant's alphabet, no white space or other
// bytes, padding exactly as the variant requires (none for UrlSafeUnpadded),
// and unused bits of the last character zero, so every byte string has one
// accepted text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64 variant);
std::optional<SecureBuffer> base64_decode_secret(std::string_view text, Base64 variant);

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// True when `key` is 32 bytes that decode to a point of the Ed25519 curve
// (RFC 8032 point decoding: y below the field prime, x recoverable, no sign
// bit on x = 0). It does not judge the point's order; verification does.
bool ed25519_key_decodes(std::span<const std::uint8_t> key);

// Strict Ed25519 verification of a detached signature (libsodium): a
// 64-byte signature and a 32-byte key, S canonical (below the group order),
// R and the key neither of small order, the key canonically encoded.
bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key);

}  // namespace host::crypto
