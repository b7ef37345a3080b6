// Seals: detached Ed25519 signatures by the world's seal key that stand in
// for code signatures. A program's seal covers the SHA-256 of its bytes; an
// app bundle's seal covers its 32-byte tree hash (computed by the packages
// code over the bundle without the seal folder "Contents/_CodeSignature",
// which the seal cannot cover).
//
// Signed message (domain-separated, so that a seal of one kind, team or
// digest can never stand for another):
//   "tovana-seal-v1" 0x00 kind 0x00 team-id 0x00 digest(32 bytes)
// with kind "program" or "bundle".
//
// Seal file (ASCII, exactly four lines, each ending in one line feed, at most
// 1,024 bytes):
//   tovana-seal 1
//   kind <program|bundle>
//   team <team id>
//   signature <64-byte signature in standard Base64 with padding>
// A program's seal lies next to it as "<program>.seal"; a bundle's seal is
// "Contents/_CodeSignature/seal" inside the bundle.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/world.h"

namespace host {

using Digest = std::array<std::uint8_t, 32>;
using SealPublicKey = std::array<std::uint8_t, 32>;
using SealSignature = std::array<std::uint8_t, 64>;

enum class SealKind { program, bundle };

struct Seal {
  SealKind kind = SealKind::program;
  std::string team_id;
  SealSignature signature{};
};

inline constexpr std::string_view kBundleSealFolder = "Contents/_CodeSignature";
inline constexpr std::size_t kMaxSealFileBytes = 1024;
inline constexpr std::uint64_t kMaxProgramBytes = std::uint64_t{1} << 31;

// 1 to 64 ASCII letters and digits.
bool valid_team_id(std::string_view team_id);

// The message that a seal signs.
std::vector<std::uint8_t> seal_message(SealKind kind, std::string_view team_id, const Digest& digest);

// The seal's file text, and its strict reader (anything but the exact form,
// including a non-canonical Base64 signature, gives nothing).
std::string format_seal(const Seal& seal);
std::optional<Seal> parse_seal(std::string_view text);

// True when the seal is of `kind`, names `team_id` and carries a valid
// signature by `key` over the message for `digest` (strict Ed25519).
bool verify_seal(const Seal& seal, SealKind kind, std::string_view team_id, const Digest& digest,
                 const SealPublicKey& key);

// The signing side: the build and the stand-in maker. Holds the secret key,
// which is wiped when the signer is dropped.
class SealSigner {
 public:
  // From the 32-byte Ed25519 seed.
  static SealSigner from_seed(const std::array<std::uint8_t, 32>& seed);
  // From a file holding the seed as 64 hexadecimal digits (optionally
  // followed by white space), such as the world's "seal.seed.hex". On failure
  // the signer is empty and `ec` says why.
  static SealSigner from_seed_file(const std::filesystem::path& path, std::error_code& ec);

  SealSigner() = default;
  ~SealSigner();
  SealSigner(SealSigner&& other) noexcept;
  SealSigner& operator=(SealSigner&& other) noexcept;
  SealSigner(const SealSigner&) = delete;
  SealSigner& operator=(const SealSigner&) = delete;

  explicit operator bool() const noexcept { return ready_; }
  SealPublicKey public_key() const;
  // Requires a non-empty signer and a valid team id.
  Seal sign(SealKind kind, std::string_view team_id, const Digest& digest) const;

 private:
  std::array<std::uint8_t, 64> secret_{};
  bool ready_ = false;
};

// SHA-256 of a program's bytes: a regular file, opened without following a
// final link, of at most kMaxProgramBytes.
std::error_code program_digest(const std::filesystem::path& program, Digest& out);

std::filesystem::path program_seal_path(const std::filesystem::path& program);
std::filesystem::path bundle_seal_path(const std::filesystem::path& bundle);

// Writes (replacing) a seal file, without following a link at its name, and
// flushes it.
std::error_code write_seal(const std::filesystem::path& seal_file, const Seal& seal);

// Seal a program or a bundle: compute or take the digest, sign, write the
// seal file (creating the bundle's seal folder when missing).
std::error_code seal_program(const std::filesystem::path& program, const SealSigner& signer, std::string_view team_id);
std::error_code seal_bundle(const std::filesystem::path& bundle, const Digest& tree_hash, const SealSigner& signer,
                            std::string_view team_id);

enum class SealCheck {
  valid,
  missing,        // no seal file
  unreadable,     // the seal file or the program cannot be read (a link, not a regular file, too large, I/O error)
  malformed,      // the seal file is not in the exact form
  wrong_kind,     // a seal of the other kind
  wrong_team,     // a seal for another team
  bad_signature,  // the signature does not match this key and digest
};

const char* seal_check_name(SealCheck check);

SealCheck verify_program(const std::filesystem::path& program, const SealPublicKey& key, std::string_view team_id);
SealCheck verify_bundle(const std::filesystem::path& bundle, const Digest& tree_hash, const SealPublicKey& key,
                        std::string_view team_id);

// The same with the world's seal key and team id.
SealCheck verify_program(const std::filesystem::path& program, const World& world);
SealCheck verify_bundle(const std::filesystem::path& bundle, const Digest& tree_hash, const World& world);

}  // namespace host
