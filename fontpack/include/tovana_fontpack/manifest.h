// The built-in manifest of the one Thai font pack this library installs: a
// JSON text, compiled into the library, that lists every file of the pack
// with its size and SHA-256 digest. The same bytes are the expected content
// of "manifest.json" in the downloaded archive and in the installed folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovana_fontpack/result.h"

namespace tovana_fontpack {

// The pack's identity.
inline constexpr std::string_view PACK_ID = "tovana-google-thai-fonts";
inline constexpr std::string_view PACK_VERSION = "2026.11.09.1";
// The archive's file name on the maker's server, under ARCHIVE_ROUTE.
inline constexpr std::string_view ARCHIVE_NAME = "tovana-google-thai-fonts-2026.11.09.1.zip";
inline constexpr std::string_view ARCHIVE_ROUTE = "/font-packs/";
// The pack folder inside the user's font folder.
inline constexpr std::string_view PACK_FOLDER = "TovanaThai-2026.11.09.1";

inline constexpr std::size_t FAMILY_COUNT = 34;
inline constexpr std::size_t FONT_FILE_COUNT = 259;
inline constexpr std::size_t LISTED_FILE_COUNT = 327;  // fonts, metadata files, licence texts

// The exact size of the pack's archive file: the bound of the download, its
// required final size and its progress total.
inline constexpr std::uint64_t ARCHIVE_BYTES = 21'381'901;

// The largest accepted listed file and the largest accepted pack.
inline constexpr std::uint64_t MAX_FILE_BYTES = 8ull * 1024 * 1024;
inline constexpr std::uint64_t MAX_PACK_BYTES = 52ull * 1024 * 1024;

// One file record of the manifest: the fields the library reads.
struct Entry {
  std::string path;  // relative path inside the pack ("families/<folder>/<file>")
  std::uint64_t bytes = 0;
  std::string sha256;  // expected digest, compared as lowercase hexadecimal text
  std::string kind;    // "font", "license" or "metadata"
};

struct Manifest {
  std::size_t familyCount = 0;
  std::size_t fontFileCount = 0;
  std::vector<Entry> files;  // in the order of the text
};

// The built-in manifest text, byte for byte.
std::string_view builtin_manifest_text();

// Parses and checks the built-in manifest anew on every call: the checked
// manifest, or an English message naming the first failed check.
Result<Manifest> manifest();

}  // namespace tovana_fontpack
