// The stand-in maker's app packages: a bundle of the app at a version, built
// by the bundle fixture builder (Info.plist and a universal Mach-O stand-in),
// sealed with the seal key over its tree hash, and zipped; served at the
// package address that the update feed's manifests name, with the feed's
// release carrying the package's real size and digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/seal.h"
#include "kit/catalog.h"
#include "standin/feed.h"
#include "standin/server.h"

namespace standin {

struct Package {
  std::string bytes;   // the ZIP file
  std::string sha256;  // lower-case hex SHA-256 of the bytes
  std::uint64_t size = 0;
};

// What a package holds beyond the fixture bundle.
struct PackageExtras {
  std::uint64_t padding = 0;  // bytes of "Contents/Resources/payload.bin" (large packages)
  std::vector<std::pair<std::string, std::string>> files;  // (path inside the bundle, content)
};

// The sealed package of `app` at `version`. Throws std::runtime_error when
// the bundle cannot be built or sealed.
Package build_package(const catalog::AppSpec& app, std::string_view version, const host::SealSigner& signer,
                      std::string_view team_id, const PackageExtras& extras = {});

// "/native-updates/<app>/universal-apple-darwin/<version>-<sha256>.zip"
std::string package_path(std::string_view app, std::string_view version, std::string_view sha256);

// Serves `package` at its address on `server` and publishes `release` of
// `app` in `feed` with the package's size and digest. Returns the release as
// published.
PublishedRelease serve_package(Server& server, UpdateFeed& feed, std::string_view app, PublishedRelease release,
                               Package package);

}  // namespace standin
