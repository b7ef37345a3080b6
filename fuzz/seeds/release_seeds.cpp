// Seeds of fuzz_release: sound manifests of a few apps, manifests that break
// one rule each, and envelopes signed with the fuzz key.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kit/catalog.h"
#include "seeds.h"
#include "standin/feed.h"

namespace {

using fuzz::ReleaseMode;

std::uint8_t index_of(std::string_view id) {
  for (std::size_t i = 0; i < catalog::APPS.size(); ++i) {
    if (catalog::APPS[i].id == id) return static_cast<std::uint8_t>(i);
  }
  return 0;
}

standin::Manifest sound(std::string_view id, std::string_view version) {
  standin::Manifest m;
  m.app = std::string(id);
  m.version = std::string(version);
  m.issued_at = fuzz::RELEASE_NOW - 60;
  m.expires_at = fuzz::RELEASE_NOW + 86400;
  m.changelog = "แก้ไขข้อผิดพลาด\nFaster brushes";
  m.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  m.size = 123456789;
  m.url = standin::package_url(fuzz::RELEASE_HOST, m.app, m.version, m.sha256);
  return m;
}

void make(const fuzz_seeds::Sink& sink) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fuzz::RELEASE_KEY_SEED_BYTE);
  const standin::ReleaseKey key(seed);

  int n = 0;
  const auto both = [&](std::string_view id, const std::string& manifest) {
    const std::uint8_t app = index_of(id);
    sink("manifest-" + std::to_string(n), fuzz::release_input(ReleaseMode::SignedManifest, app, manifest));
    sink("envelope-" + std::to_string(n), fuzz::release_input(ReleaseMode::Envelope, app,
                                                              standin::signed_envelope(key, manifest)));
    ++n;
  };

  both("photo", standin::manifest_json(sound("photo", "1.2.3")));
  both("anything", standin::manifest_json(sound("anything", "10.0.0")));
  both("fig", standin::manifest_json(sound("fig", "0.15.4")));
  standin::Manifest m = sound("photo", "1.2.3");
  m.expires_at = fuzz::RELEASE_NOW;
  both("photo", standin::manifest_json(m));
  m = sound("photo", "01.2.3");
  both("photo", standin::manifest_json(m));
  m = sound("photo", "1.2.3");
  m.url += "?x";
  both("photo", standin::manifest_json(m));
  m = sound("photo", "1.2.3");
  m.target = "x86_64-apple-darwin";
  both("photo", standin::manifest_json(m));
  // Members out of order, white space, an escape: still one manifest.
  both("photo", "{ \"installer\":\"macos-app-zip\", \"size\":1, \"sha256\":\"" + std::string(64, 'f') +
                    "\", \"url\":\"" + standin::package_url(fuzz::RELEASE_HOST, "photo", "2.0.0", std::string(64, 'f')) +
                    "\", \"changelog\":\"\\u0e01\", \"expires_at\":1900003600, \"issued_at\":1900000000,"
                    " \"version\":\"2.0.0\", \"target\":\"universal-apple-darwin\", \"app\":\"photo\", \"schema\":1 }");
  // An envelope that is not even one.
  sink("envelope-raw", fuzz::release_input(ReleaseMode::Envelope, 0, "{\"payload\":\"e30=\",\"signature\":\"\"}"));
}

const fuzz_seeds::Registration registration("fuzz_release", make);

}  // namespace
