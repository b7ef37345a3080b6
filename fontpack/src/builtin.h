// The built-in pack's data, generated at build time from the manifest of the
// world this build is for.
#pragma once

#include <cstddef>

namespace tovana_fontpack::detail {

extern const unsigned char BUILTIN_MANIFEST[];
extern const std::size_t BUILTIN_MANIFEST_BYTES;
extern const char BUILTIN_ARCHIVE_SHA256[];  // 64 lowercase hexadecimal digits and a NUL

}  // namespace tovana_fontpack::detail
