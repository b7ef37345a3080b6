// The record of a Thai font pack found in place: the result of a successful
// install and of an installed-state check that found the pack.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tovana_fontpack {

struct Installed {
  std::filesystem::path path;  // the pack folder
  std::size_t families = 0;    // always 34
  std::size_t files = 0;       // always 259 font files
  bool already = false;        // the pack was already present and intact
  bool complete = false;       // true in every result of an install
};

}  // namespace tovana_fontpack
