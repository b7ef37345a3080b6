// The stand-in update server: each app's latest release record at
// "/native-updates/{id}/universal-apple-darwin/latest.json", signed with a
// release key, and the pieces to build such records by hand (manifest,
// envelope, signature) for tests that need one that is wrong in exactly one
// way.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server.h"

namespace standin {

// An Ed25519 release signing key made from a 32-byte seed. The secret half
// is wiped when the key goes.
class ReleaseKey {
 public:
  explicit ReleaseKey(const std::array<std::uint8_t, 32>& seed);
  // The seed as 64 hexadecimal digits (the local world keeps its release
  // key's seed so in "release.seed.hex"). Throws std::runtime_error when the
  // text is not exactly that.
  static ReleaseKey from_seed_hex(std::string_view hex);
  static ReleaseKey from_seed_file(const std::filesystem::path& file);
  ~ReleaseKey();
  ReleaseKey(const ReleaseKey&);
  ReleaseKey& operator=(const ReleaseKey&);

  const std::array<std::uint8_t, 32>& public_key() const { return public_; }
  std::string public_key_base64() const;
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;
  std::array<std::uint8_t, 64> sign(std::string_view message) const;

 private:
  std::array<std::uint8_t, 64> secret_{};
  std::array<std::uint8_t, 32> public_{};
};

// The manifest members, in their declared order.
struct Manifest {
  std::uint64_t schema = 1;
  std::string app;
  std::string target = "universal-apple-darwin";
  std::string version;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string changelog;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string installer = "macos-app-zip";
};

// Compact JSON of a manifest, members in declared order.
std::string manifest_json(const Manifest& manifest);

// The fixed package address of a release on the update server `host`.
std::string package_url(std::string_view host, std::string_view app, std::string_view version,
                        std::string_view sha256);

// Standard padded Base64.
std::string base64(std::span<const std::uint8_t> bytes);
std::string base64(std::string_view bytes);

// {"payload":"<base64 payload>","signature":"<base64 signature>"}
std::string envelope_json(std::string_view payload, std::span<const std::uint8_t> signature);
// The envelope of `payload` signed with `key`.
std::string signed_envelope(const ReleaseKey& key, std::string_view payload);

// What the feed publishes for one app; the manifest's url follows from it.
struct PublishedRelease {
  std::string version;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string changelog;
  std::string sha256;
  std::uint64_t size = 0;
};

// The feed's route group. Apps without a release answer 404. A test or the
// local run sets, replaces and withdraws releases while the server runs.
class UpdateFeed {
 public:
  // `update_host` is the host the manifests' package addresses name, as it
  // appears in an https:// address.
  UpdateFeed(std::string update_host, ReleaseKey key);

  // Publishes (or replaces) the release of `app`, signed at each request.
  void publish(std::string_view app, PublishedRelease release);
  // Answers the feed request of `app` with this exact reply instead.
  void answer(std::string_view app, Reply reply);
  // Back to 404 for `app`.
  void withdraw(std::string_view app);

  // The envelope the feed serves for a published release right now.
  std::string envelope_for(std::string_view app, const PublishedRelease& release) const;

  // The route group, to be added to a server. It shares its state with the
  // feed, so it stays valid when the feed object goes.
  std::vector<Route> routes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace standin
