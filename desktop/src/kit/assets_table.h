// The table of embedded pictures that the build generates (see
// desktop/assets): each picture's key and its PNG bytes. Read through
// kit/assets.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets::table {

struct Entry {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

// Every embedded picture, in the order the build drew them.
std::span<const Entry> entries();

}  // namespace assets::table
