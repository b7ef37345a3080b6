// Decoding PNG pictures to 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "window/textures.h"

namespace picture {

// The largest picture decoded: a side and a pixel count.
inline constexpr int kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixels = 4096ull * 4096ull;

// Decodes a PNG file of any colour type and bit depth to 8-bit RGBA (grey
// and RGB pictures get full alpha). Nothing for data that is not a whole,
// intact PNG file: a wrong signature, a chunk cut short or with a wrong
// check sum, no end chunk, or a picture larger than the limits above.
std::optional<window::Image> decode_png(std::span<const std::uint8_t> png);

}  // namespace picture
