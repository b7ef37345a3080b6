// The signed release record: `packages::validate_metadata` on a served
// envelope (mode 0), or on a manifest that the target signs itself (mode 1),
// so that the rules after the signature see fuzzed manifests too. See
// fuzz_support.h for the input layout.
//
// A record that passes must hold everything the install path relies on: the
// app, target and installer asked for, a canonical version, a date window
// around "now", a size and digest in range, the one fixed package address,
// and the exact bytes received. The same record must fail under another key,
// and a passing manifest written out anew must pass again to the same value.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "host/crypto.h"
#include "host/json.h"
#include "kit/catalog.h"
#include "packages/platform.h"
#include "packages/release.h"

namespace {

struct Keys {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  packages::PublicKey key{};
  packages::PublicKey other{};
};

const Keys& keys() {
  static const Keys k = [] {
    Keys made;
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(fuzz::RELEASE_KEY_SEED_BYTE);
    crypto_sign_seed_keypair(made.key.data(), made.secret.data(), seed.data());
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> unused{};
    seed.fill(static_cast<std::uint8_t>(fuzz::RELEASE_KEY_SEED_BYTE + 1));
    crypto_sign_seed_keypair(made.other.data(), unused.data(), seed.data());
    return made;
  }();
  return k;
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string sign_into_envelope(std::string_view manifest) {
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, bytes(manifest).data(), manifest.size(), keys().secret.data());
  using host::crypto::Base64;
  host::json::Writer w;
  w.begin_object()
      .key("payload")
      .text(host::crypto::base64_encode(bytes(manifest), Base64::Standard))
      .key("signature")
      .text(host::crypto::base64_encode(signature, Base64::Standard))
      .end_object();
  const std::optional<host::SecureString> text = w.take();
  FUZZ_EXPECT(text.has_value());
  return std::string(host::view(*text));
}

std::string manifest_text(const packages::Manifest& m) {
  host::json::Writer w;
  w.begin_object()
      .key("schema").uint(m.schema)
      .key("app").text(m.app)
      .key("target").text(m.target)
      .key("version").text(m.version)
      .key("issued_at").uint(m.issued_at)
      .key("expires_at").uint(m.expires_at)
      .key("changelog").text(m.changelog)
      .key("url").text(m.url)
      .key("sha256").text(m.sha256)
      .key("size").uint(m.size)
      .key("installer").text(m.installer)
      .end_object();
  const std::optional<host::SecureString> text = w.take();
  FUZZ_EXPECT(text.has_value());
  return std::string(host::view(*text));
}

bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void expect_sound(const catalog::AppSpec& app, const packages::Release& r, std::string_view envelope) {
  const packages::Manifest& m = r.manifest;
  FUZZ_EXPECT(m.schema == 1);
  FUZZ_EXPECT(m.app == app.id);
  FUZZ_EXPECT(m.target == packages::TARGET);
  FUZZ_EXPECT(m.installer == "macos-app-zip");
  const packages::Result<std::string> version = platform::version(m.version);
  FUZZ_EXPECT(version.ok() && version.value() == m.version);
  FUZZ_EXPECT(platform::supports_employee_access(app.id, m.version));
  FUZZ_EXPECT(m.expires_at > fuzz::RELEASE_NOW);
  FUZZ_EXPECT(m.issued_at < m.expires_at);
  FUZZ_EXPECT(m.issued_at <= fuzz::RELEASE_NOW + packages::MAX_ISSUE_SKEW_SECONDS);
  FUZZ_EXPECT(m.size >= 1 && m.size <= packages::MAX_PACKAGE_BYTES);
  FUZZ_EXPECT(m.sha256.size() == 64 && lower_hex(m.sha256));
  FUZZ_EXPECT(m.changelog.size() <= packages::MAX_CHANGELOG_BYTES);
  const std::string url = "https://" + std::string(fuzz::RELEASE_HOST) + "/native-updates/" + std::string(app.id) +
                          "/universal-apple-darwin/" + m.version + "-" + m.sha256 + ".zip";
  FUZZ_EXPECT(m.url == url);
  FUZZ_EXPECT(r.version == m.version && r.changelog == m.changelog && r.size == m.size);
  FUZZ_EXPECT(std::string_view(reinterpret_cast<const char*>(r.metadata.data()), r.metadata.size()) == envelope);
}

packages::Result<packages::Release> validate(const catalog::AppSpec& app, std::string_view envelope,
                                             const packages::PublicKey& key) {
  return packages::validate_metadata(app, bytes(envelope), key, fuzz::RELEASE_NOW, fuzz::RELEASE_HOST);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const std::uint8_t head = in.byte();
  const auto mode = static_cast<fuzz::ReleaseMode>(head & 1);
  const catalog::AppSpec& app = catalog::APPS[(head >> 1) % catalog::APPS.size()];

  const std::string envelope =
      mode == fuzz::ReleaseMode::Envelope ? std::string(in.rest()) : sign_into_envelope(in.rest());
  const packages::Result<packages::Release> release = validate(app, envelope, keys().key);
  if (!release) {
    FUZZ_EXPECT(!release.error().empty());
    return 0;
  }
  expect_sound(app, release.value(), envelope);

  // Only the release key's signature counts.
  const packages::Result<packages::Release> other = validate(app, envelope, keys().other);
  FUZZ_EXPECT(!other && other.error() == "Release signature is not trusted");

  // The manifest read is the manifest written: signed anew, it passes again.
  const std::string again = sign_into_envelope(manifest_text(release.value().manifest));
  const packages::Result<packages::Release> reread = validate(app, again, keys().key);
  FUZZ_EXPECT(reread.ok());
  FUZZ_EXPECT(reread.value().manifest == release.value().manifest);
  return 0;
}
