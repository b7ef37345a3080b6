// Reading an app package (a ZIP archive) that nothing in it is trusted:
// every entry name, kind and size is checked before a byte is written, and
// the extraction writes only below a private staging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "packages/result.h"

namespace packages {

inline constexpr std::uint64_t MAX_PACKAGE_ENTRIES = 16000;
inline constexpr std::size_t MAX_ENTRY_NAME_BYTES = 1024;
inline constexpr std::size_t MAX_ENTRY_COMPONENTS = 32;
inline constexpr std::uint64_t MAX_ENTRY_BYTES = std::uint64_t{1} << 31;     // 2 GiB
inline constexpr std::uint64_t MAX_EXPANDED_BYTES = std::uint64_t{1} << 32;  // 4 GiB

// The rule for one entry name: the relative path (components joined with
// "/") of an entry that lies below `top` (the bundle's folder name, e.g.
// "Tovana Photo.app"), or "Unsafe package path" (too long, non-ASCII,
// absolute, NUL, ":" or "\") or "Package must contain exactly one expected
// application bundle" (more than 32 components, another top folder, an
// empty, "." or ".." component, a control character). One trailing "/"
// marks a folder entry and is dropped.
Result<std::string> archive_name(std::string_view name, std::string_view top);

// Opens the package at `package`, checks every entry of its central
// directory (count, names, duplicates ignoring ASCII case, case aliases and
// file/folder conflicts among ancestors, links and special files, declared
// sizes) and only then expands every entry into the existing folder
// `staging` (an absolute path): folders 0777 before the umask, files created
// new, copied with their size and CRC-32 checked, flushed to disk and given
// 0755 (a Unix mode with an execute bit) or 0644.
Status expand_package(const std::filesystem::path& package, std::string_view top,
                      const std::filesystem::path& staging);

}  // namespace packages
