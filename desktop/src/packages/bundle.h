// Whether a folder on disk is a genuine bundle of one suite app, as far as
// its own files can tell (its code signature is checked elsewhere).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kit/catalog.h"
#include "packages/result.h"

namespace packages {

inline constexpr std::uint64_t MAX_INFO_PLIST_BYTES = 1024 * 1024;                  // 1 MiB
inline constexpr std::uint64_t MAX_EXECUTABLE_BYTES = std::uint64_t{2} << 30;     // 2 GiB

// Checks the bundle at `bundle` against the catalog row `app`: no links on
// the way, an Info.plist that names exactly this app with two equal valid
// versions, and a universal arm64 + x86_64 executable with an execute bit.
// Returns the bundle's canonical version. Changes nothing on disk.
Result<std::string> validate_mac_bundle(const catalog::AppSpec& app, const std::filesystem::path& bundle);

}  // namespace packages
