// Member names as the archive's central directory holds them. libzip turns
// every NUL byte of a name into a blank, so the names are read here from the
// central directory records themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovana_fontpack::zip_names {

// The raw name of every central directory record, in order; nothing when the
// end record or a central directory record cannot be read.
std::optional<std::vector<std::string>> raw_names(std::span<const std::uint8_t> archive);

// A raw name as text: itself when it is valid UTF-8, else decoded from code
// page 437.
std::string decoded(std::string_view raw);

}  // namespace tovana_fontpack::zip_names
