// The update feed: each suite app's latest signed release record for macOS,
// fetched from the maker's update server and verified before anything in it
// is used.
//
// A record is an envelope {"payload", "signature"}: the Base64 of the
// manifest's JSON bytes and the Base64 of an Ed25519 signature over those
// bytes by the maker's release key. `validate_metadata` checks a record in a
// fixed order and reports the first rule it breaks; a `Release` keeps the
// exact bytes it was made from, so the install job can verify them again
// later without fetching them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/https.h"
#include "kit/catalog.h"
#include "packages/result.h"

namespace packages {

// The only target the hub asks for or accepts.
inline constexpr std::string_view TARGET = "universal-apple-darwin";

inline constexpr std::size_t MAX_METADATA_BYTES = 262144;
// A feed body is read up to one byte past the limit, so that a longer body
// is still refused as too large rather than cut into a valid-looking one.
inline constexpr std::size_t MAX_FEED_BODY_BYTES = MAX_METADATA_BYTES + 1;
inline constexpr std::size_t MAX_CHANGELOG_BYTES = 65536;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{1} << 31;
// How far in the future a record's issue time may lie (clock skew).
inline constexpr std::uint64_t MAX_ISSUE_SKEW_SECONDS = 300;

inline constexpr std::uint32_t FEED_TIMEOUT_SECONDS = 25;
inline constexpr std::uint32_t CONNECT_TIMEOUT_SECONDS = 10;
inline constexpr std::string_view USER_AGENT = "Tovana-Desktop/0.1";

// The signed record as served.
struct Envelope {
  std::string payload;    // Base64 of the manifest's JSON bytes
  std::string signature;  // Base64 of the 64-byte Ed25519 signature
};

// The JSON object inside the payload.
struct Manifest {
  std::uint32_t schema = 0;
  std::string app;
  std::string target;
  std::string version;
  std::uint64_t issued_at = 0;   // Unix seconds
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string changelog;
  std::string url;
  std::string sha256;  // lower-case hex SHA-256 of the package file
  std::uint64_t size = 0;
  std::string installer;

  bool operator==(const Manifest&) const = default;
};

// A verified release.
struct Release {
  std::string version;
  std::string changelog;
  Manifest manifest;
  std::vector<std::uint8_t> metadata;  // the verified envelope bytes, as received
  std::uint64_t size = 0;

  bool operator==(const Release&) const = default;
};

using PublicKey = std::array<std::uint8_t, 32>;

// Where the feed lives and how it is reached. The program uses the compiled
// world (`feed_settings()`); tests pass their own stand-in.
struct FeedSettings {
  std::string update_host;              // as it appears in an https:// address
  std::string release_key;              // Base64 of the 32-byte verifying key
  std::string trust_roots_pem;          // certificates the server must chain to
  std::vector<std::string> connect_to;  // libcurl CONNECT_TO entries (tests)
};

// The feed settings of the world compiled into the program.
const FeedSettings& feed_settings();

// The request settings of every feed and package fetch: HTTP/1.1 over TLS,
// `timeout_seconds` for the whole call, 10 s to connect, redirects and error
// statuses handed back as answers, the hub's user agent, the world's trust
// roots. Each call builds a fresh request; nothing is shared between calls.
host::https::Request agent(std::uint32_t timeout_seconds);

// Fetches and verifies the latest release of one catalog app. Blocking: runs
// on worker threads only.
Result<Release> check(const catalog::AppSpec& app);
Result<Release> check(const catalog::AppSpec& app, const FeedSettings& feed);

// Verifies a signed record for one catalog app at time `now` (Unix seconds).
// No input or output of its own.
Result<Release> validate_metadata(const catalog::AppSpec& app, std::span<const std::uint8_t> envelope,
                                  const PublicKey& key, std::uint64_t now);
Result<Release> validate_metadata(const catalog::AppSpec& app, std::span<const std::uint8_t> envelope,
                                  const PublicKey& key, std::uint64_t now, std::string_view update_host);

// The 32 bytes of the release verification key, decoded anew at each use.
Result<PublicKey> public_key();
Result<PublicKey> public_key(std::string_view base64_key);

// The current Unix time in whole seconds.
Result<std::uint64_t> now();

// The (file extension, installer kind) of a release target.
Result<std::pair<std::string_view, std::string_view>> extension(std::string_view target);

// "https://<host>/native-updates/<id>/universal-apple-darwin/latest.json"
std::string feed_url(std::string_view update_host, std::string_view app_id);

}  // namespace packages

// True when both texts are semantic versions and `candidate` sorts after
// `current` in semantic-version order.
bool version_newer(std::string_view candidate, std::string_view current);
