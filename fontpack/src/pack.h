// The pack a call works against: the manifest text and the archive's digest.
// The public entry points use the built-in pack; tests pass packs of their
// own through the same code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovana_fontpack/archive.h"
#include "tovana_fontpack/installed.h"
#include "tovana_fontpack/manifest.h"
#include "tovana_fontpack/result.h"

namespace tovana_fontpack::detail {

struct Pack {
  std::string_view manifest_text;  // the manifest, byte for byte
  std::string_view archive_sha256;  // lowercase hexadecimal digest of the whole archive
  std::uint64_t archive_bytes = ARCHIVE_BYTES;
};

// The pack compiled into the library.
Pack builtin_pack();

Result<Manifest> manifest(const Pack& pack);
Result<std::vector<Member>> verified_archive(const std::filesystem::path& archive, std::span<const Entry> entries,
                                             const Pack& pack);
Status verify_tree(const std::filesystem::path& root, std::span<const Entry> entries, const Pack& pack);
Result<Installed> install_at(const std::filesystem::path& font_directory, const std::filesystem::path& archive,
                             const Pack& pack);
Result<std::optional<Installed>> installed_status_at(const std::filesystem::path& font_directory, const Pack& pack);

}  // namespace tovana_fontpack::detail
