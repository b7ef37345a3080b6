// Verification of a downloaded font pack archive against the built-in
// manifest: the whole file is proven to be exactly the pack before anything
// is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovana_fontpack/manifest.h"
#include "tovana_fontpack/result.h"

namespace tovana_fontpack {

// One verified archive member: its name (a manifest path or
// "manifest.json") and its whole unpacked contents.
struct Member {
  std::string name;
  std::vector<std::uint8_t> contents;
};

// The built-in archive digest: SHA-256 of the whole archive file as 64
// lowercase hexadecimal characters.
std::string_view builtin_archive_sha256();

// Reads the archive at `archive` (never following a final link; the file is
// neither changed nor removed) and checks it against `entries`: every
// member, in central-directory order, with its contents; or an English
// message naming the first failed check.
Result<std::vector<Member>> verified_archive(const std::filesystem::path& archive, std::span<const Entry> entries);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string hash(std::span<const std::uint8_t> bytes);
std::string hash(std::string_view bytes);

// The display text of a file-system or ZIP reader error.
std::string error(const std::error_code& code);

}  // namespace tovana_fontpack
