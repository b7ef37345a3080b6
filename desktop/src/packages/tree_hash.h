// SHA-256 of one file and of a whole bundle folder, so that the installer
// can tell whether a bundle changed between two moments, and so that a
// bundle's seal can cover everything but itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/seal.h"
#include "packages/result.h"

namespace packages {

inline constexpr std::uint64_t MAX_BUNDLE_ENTRIES = 16000;
inline constexpr std::uint64_t MAX_BUNDLE_BYTES = std::uint64_t{1} << 32;  // 4 GiB

// The SHA-256 of the file's contents as 64 lower-case hexadecimal
// characters. The file is opened without following a final link and must be
// a regular file; a failure gives the error text.
Result<std::string> file_hash(const std::filesystem::path& file);

// What a tree hash covers.
enum class TreeScope {
  whole,        // every regular file below the root
  without_seal  // the same without the seal folder "Contents/_CodeSignature" (a real folder, not a link)
};

// The tree hash of the folder `root`: SHA-256 over, for every regular file
// in component order, its relative path, a zero byte, its file_hash and a
// zero byte. At most MAX_BUNDLE_ENTRIES entries and MAX_BUNDLE_BYTES bytes;
// a link or special file anywhere gives "Bundle contains a link or special
// file". No link may lie on the root's path.
Result<host::Digest> mac_tree_digest(const std::filesystem::path& root, TreeScope scope);

// The whole tree hash as 64 lower-case hexadecimal characters.
Result<std::string> mac_tree_hash(const std::filesystem::path& root);

}  // namespace packages
