/*
 * Signs and checks Ed25519 seals that tie a SHA-256 program digest, or a caller-supplied bundle
 * tree hash, to a kind and a team id. Sealing checks the signer and team id, gets the digest,
 * signs the bytes that seal_message lays out, and writes the result as a small text file. Checking
 * reads that file back through parse_seal, compares kind and team with what the caller expects,
 * and rebuilds the same message for the signature test. Both directions share seal_message and the
 * seal path helpers, so a change to either affects seals already on disk. A SealSigner owns the
 * secret key and has to be ready before it signs.
 */
#include "host/seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <span>

#include "host/crypto.h"
#include "host/files.h"
#include "host/secure.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Part of the signed bytes: changing it makes every existing signature fail. kHeader only marks
// the text format and is not signed.
constexpr std::string_view kDomain = "tovana-seal-v1";
constexpr std::string_view kHeader = "tovana-seal 1\n";
// 64 bytes make 21 full groups of three and one byte over, so 22 groups of 4 characters.
constexpr std::size_t kSignatureBase64 = 88;  // 64 bytes, standard alphabet, padded
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxTeamId = 64;
constexpr std::size_t kEd25519SignatureSize = 64;

std::string_view kind_name(SealKind kind) { return kind == SealKind::program ? "program" : "bundle"; }

std::optional<SealKind> kind_from(std::string_view name) {
  if (name == "program") return SealKind::program;
  if (name == "bundle") return SealKind::bundle;
  return std::nullopt;
}

// Takes one line "<key> <value>\n" off the front of `text`.
std::optional<std::string_view> take_field(std::string_view& text, std::string_view key) {
  // The size test comes before text[key.size()], which keeps that index in range. For key "team"
  // and text "team abc\n", end is 8, the value is the 3 characters from offset 5, and 9 characters
  // are removed. On failure `text` is left as it was.
  if (text.substr(0, key.size()) != key || text.size() <= key.size() || text[key.size()] != ' ') return std::nullopt;
  const std::size_t end = text.find('\n', key.size() + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

// Only ASCII letters and digits pass, whatever the locale. That keeps out the newline that ends a
// field in the seal file and the NUL that separates parts of the signed message, so an id cannot
// run into its neighbours.
bool valid_team_id(std::string_view team_id) {
  if (team_id.empty() || team_id.size() > kMaxTeamId) return false;
  for (const char c : team_id) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Layout: domain, NUL, kind, NUL, team id, NUL, raw digest. The 3 in the reserve counts the NULs:
// a program seal with a 10-character team id takes 14 + 7 + 10 + 3 + 32 = 66 bytes. The team id is
// not checked here; callers must pass one without a NUL for the boundaries to stay unambiguous.
std::vector<std::uint8_t> seal_message(SealKind kind, std::string_view team_id, const Digest& digest) {
  // Built as text first: g++ 12 misreads repeated vector inserts at -O3.
  std::string text;
  text.reserve(kDomain.size() + kind_name(kind).size() + team_id.size() + 3 + digest.size());
  text.append(kDomain).push_back('\0');
  text.append(kind_name(kind)).push_back('\0');
  text.append(team_id).push_back('\0');
  text.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Field order and single spaces must match parse_seal, which accepts no other arrangement. The
// team id is written as it stands, so write_seal validates it first.
std::string format_seal(const Seal& seal) {
  std::string text(kHeader);
  text += "kind ";
  text += kind_name(seal.kind);
  text += "\nteam ";
  text += seal.team_id;
  text += "\nsignature ";
  text += crypto::base64_encode(seal.signature, crypto::Base64::Standard);
  text += "\n";
  return text;
}

std::optional<Seal> parse_seal(std::string_view text) {
  if (text.size() > kMaxSealFileBytes || text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
  text.remove_prefix(kHeader.size());
  const std::optional<std::string_view> kind_text = take_field(text, "kind");
  if (!kind_text) return std::nullopt;
  const std::optional<std::string_view> team = take_field(text, "team");
  if (!team || !valid_team_id(*team)) return std::nullopt;
  const std::optional<std::string_view> signature = take_field(text, "signature");
  // take_field has removed the signature's newline by now, so anything left in `text` is extra
  // content and the seal is refused.
  if (!signature || signature->size() != kSignatureBase64 || !text.empty()) return std::nullopt;
  const std::optional<SealKind> kind = kind_from(*kind_text);
  if (!kind) return std::nullopt;

  // Strict decoding: one accepted text per signature (no stray padding bits).
  const std::optional<std::vector<std::uint8_t>> bytes = crypto::base64_decode(*signature, crypto::Base64::Standard);
  if (!bytes || bytes->size() != kEd25519SignatureSize) return std::nullopt;
  Seal seal;
  seal.kind = *kind;
  seal.team_id = std::string(*team);
  // The size check above bounds this copy into the fixed-size signature array.
  std::copy(bytes->begin(), bytes->end(), seal.signature.begin());
  return seal;
}

bool verify_seal(const Seal& seal, SealKind kind, std::string_view team_id, const Digest& digest,
                 const SealPublicKey& key) {
  // The team id argument is validated after it was found equal to the seal's, so one check covers
  // both. The message is then rebuilt from the caller's expected values.
  if (seal.kind != kind || seal.team_id != team_id || !valid_team_id(team_id)) return false;
  const std::vector<std::uint8_t> message = seal_message(kind, team_id, digest);
  return crypto::ed25519_verify(seal.signature, message, key);
}

// Failure is reported through the signer itself: ready_ stays false and callers test it with
// `!signer`. The seed remains the caller's to wipe.
SealSigner SealSigner::from_seed(const std::array<std::uint8_t, 32>& seed) {
  SealSigner signer;
  if (!sodium_ready()) return signer;
  SealPublicKey public_key{};
  if (crypto_sign_seed_keypair(public_key.data(), signer.secret_.data(), seed.data()) == 0) signer.ready_ = true;
  return signer;
}

SealSigner SealSigner::from_seed_file(const fs::path& path, std::error_code& ec) {
  if (!sodium_ready()) {
    ec = std::make_error_code(std::errc::io_error);
    return {};
  }
  SecureString text;
  ec = read_file_nofollow(path, 256, text);
  if (ec) return {};
  std::array<std::uint8_t, 32> seed{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Passing `end` lets decoding stop at the first non-hex character instead of failing there.
  // Exactly 64 digits are needed: fewer give a short length or an error, and a 65th does not fit
  // the 32-byte buffer.
  const bool decoded = sodium_hex2bin(seed.data(), seed.size(), text.data(), text.size(), nullptr, &length, &end) == 0 &&
                       length == seed.size();
  bool only_space = decoded;
  if (decoded) {
    // Only trailing whitespace is tolerated, such as the newline an editor adds after the 64
    // digits. Leading whitespace already failed, since decoding stopped with length 0.
    for (const char* p = end; p != text.data() + text.size(); ++p) {
      if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') only_space = false;
    }
  }
  // Must follow the loop above, because `end` points into this buffer.
  wipe(text);
  SealSigner signer;
  if (only_space) {
    signer = from_seed(seed);
  }
  // Runs whether or not a key was made, so the raw seed does not stay on the stack.
  wipe_bytes(seed.data(), seed.size());
  if (!signer) ec = std::make_error_code(std::errc::invalid_argument);
  return signer;
}

SealSigner::~SealSigner() { wipe_bytes(secret_.data(), secret_.size()); }

// Moving an array copies it, so the source's key is wiped and marked not ready; one signer holds
// the key afterwards.
SealSigner::SealSigner(SealSigner&& other) noexcept : secret_(other.secret_), ready_(other.ready_) {
  wipe_bytes(other.secret_.data(), other.secret_.size());
  other.ready_ = false;
}

SealSigner& SealSigner::operator=(SealSigner&& other) noexcept {
  // Without this test, a self-move would wipe the key it had just assigned.
  if (this != &other) {
    secret_ = other.secret_;
    ready_ = other.ready_;
    wipe_bytes(other.secret_.data(), other.secret_.size());
    other.ready_ = false;
  }
  return *this;
}

// libsodium's secret key carries the public key in its second half, so this copies it out without
// needing the seed. Call it on a ready signer.
SealPublicKey SealSigner::public_key() const {
  SealPublicKey key{};
  crypto_sign_ed25519_sk_to_pk(key.data(), secret_.data());
  return key;
}

// Checks neither readiness nor the team id; seal_program and seal_bundle do both before calling.
Seal SealSigner::sign(SealKind kind, std::string_view team_id, const Digest& digest) const {
  Seal seal;
  seal.kind = kind;
  seal.team_id = std::string(team_id);
  const std::vector<std::uint8_t> message = seal_message(kind, team_id, digest);
  crypto_sign_detached(seal.signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return seal;
}

// Hashes the file in 64 KiB chunks, so memory use does not grow with its size. `out` is assigned
// only on success.
std::error_code program_digest(const fs::path& program, Digest& out) {
  std::error_code ec;
  UniqueFd fd = open_regular_nofollow(program, kMaxProgramBytes, ec);
  if (ec) return ec;
  crypto::Sha256 digest;
  std::vector<std::uint8_t> buffer(kReadChunk);
  std::uint64_t total = 0;
  for (;;) {
    const long n = detail::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::error_code(errno, std::system_category());
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Counting the bytes really read holds the limit even if the file grows after it was opened. A
    // file of exactly kMaxProgramBytes still passes.
    if (total > kMaxProgramBytes) return make_error_code(FileErrc::too_large);
    if (!digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
  }
  const std::optional<crypto::Sha256Digest> result = digest.finish();
  if (!result) return std::make_error_code(std::errc::not_enough_memory);
  out = *result;
  return {};
}

fs::path program_seal_path(const fs::path& program) {
  // += appends to the file name itself, where / would add a component: "bin/tool" becomes
  // "bin/tool.seal".
  fs::path seal = program;
  seal += ".seal";
  return seal;
}

fs::path bundle_seal_path(const fs::path& bundle) { return bundle / kBundleSealFolder / "seal"; }

std::error_code write_seal(const fs::path& seal_file, const Seal& seal) {
  // Comes before the open, since O_TRUNC would already have emptied an existing seal.
  if (!valid_team_id(seal.team_id)) return std::make_error_code(std::errc::invalid_argument);
  const std::string text = format_seal(seal);
  std::error_code ec;
  UniqueFd fd = open_nofollow(seal_file, O_WRONLY | O_CREAT | O_TRUNC, 0644, ec);
  if (ec) return ec;
  std::size_t written = 0;
  // write may take only part of the text, so each round continues from the bytes already accepted;
  // an interrupted call is repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed sync is returned as a failure of the whole write.
  return full_sync(fd.get());
}

std::error_code seal_program(const fs::path& program, const SealSigner& signer, std::string_view team_id) {
  if (!signer || !valid_team_id(team_id)) return std::make_error_code(std::errc::invalid_argument);
  Digest digest{};
  if (const std::error_code ec = program_digest(program, digest)) return ec;
  return write_seal(program_seal_path(program), signer.sign(SealKind::program, team_id, digest));
}

std::error_code seal_bundle(const fs::path& bundle, const Digest& tree_hash, const SealSigner& signer,
                            std::string_view team_id) {
  if (!signer || !valid_team_id(team_id)) return std::make_error_code(std::errc::invalid_argument);
  const fs::path folder = bundle / kBundleSealFolder;
  // EEXIST is accepted so a bundle can be sealed again. It is also what mkdir gives when a file or
  // symlink has that name, hence the directory check on the entry itself below.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return std::error_code(errno, std::system_category());
  struct stat st {};
  if (const std::error_code ec = stat_nofollow(folder, st)) return ec;
  if (!S_ISDIR(st.st_mode)) return make_error_code(FileErrc::not_directory);
  return write_seal(bundle_seal_path(bundle), signer.sign(SealKind::bundle, team_id, tree_hash));
}

const char* seal_check_name(SealCheck check) {
  switch (check) {
    case SealCheck::valid:
      return "valid";
    case SealCheck::missing:
      return "missing";
    case SealCheck::unreadable:
      return "unreadable";
    case SealCheck::malformed:
      return "malformed";
    case SealCheck::wrong_kind:
      return "wrong kind";
    case SealCheck::wrong_team:
      return "wrong team";
    case SealCheck::bad_signature:
      return "bad signature";
  }
  // Reached only by a value outside the listed enumerators.
  return "unknown";
}

namespace {

// The first failing step decides the answer, so the order matters: a bundle's seal placed beside a
// program reports wrong_kind, not bad_signature. Kind and team have matched by the time
// verify_seal runs, which leaves bad_signature for the signature itself.
SealCheck check_seal_file(const fs::path& seal_file, SealKind kind, std::string_view team_id, const Digest& digest,
                          const SealPublicKey& key) {
  std::string text;
  const std::error_code ec = read_file_nofollow(seal_file, kMaxSealFileBytes, text);
  if (ec == std::errc::no_such_file_or_directory) return SealCheck::missing;
  if (ec) return SealCheck::unreadable;
  const std::optional<Seal> seal = parse_seal(text);
  if (!seal) return SealCheck::malformed;
  if (seal->kind != kind) return SealCheck::wrong_kind;
  if (seal->team_id != team_id) return SealCheck::wrong_team;
  return verify_seal(*seal, kind, team_id, digest, key) ? SealCheck::valid : SealCheck::bad_signature;
}

}  // namespace

SealCheck verify_program(const fs::path& program, const SealPublicKey& key, std::string_view team_id) {
  Digest digest{};
  // A program that does not exist also lands here; `missing` is kept for an absent seal file.
  if (program_digest(program, digest)) return SealCheck::unreadable;
  return check_seal_file(program_seal_path(program), SealKind::program, team_id, digest, key);
}

SealCheck verify_bundle(const fs::path& bundle, const Digest& tree_hash, const SealPublicKey& key,
                        std::string_view team_id) {
  return check_seal_file(bundle_seal_path(bundle), SealKind::bundle, team_id, tree_hash, key);
}

// Takes both the key and the expected team from the same World.
SealCheck verify_program(const fs::path& program, const World& world) {
  return verify_program(program, world.seal_key, world.team_id);
}

SealCheck verify_bundle(const fs::path& bundle, const Digest& tree_hash, const World& world) {
  return verify_bundle(bundle, tree_hash, world.seal_key, world.team_id);
}

}  // namespace host
