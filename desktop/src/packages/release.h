// A verified release of a suite app from the update feed: the records the
// desktop keeps per app. The feed itself (fetching and verifying a signed
// envelope) lives beside these records once the update feed is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace packages {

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

}  // namespace packages
