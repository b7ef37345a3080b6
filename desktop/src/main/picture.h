// Decoding PNG pictures to 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace picture {

struct Rgba {
  int width = 0;
  int height = 0;
  // width * height pixels, row by row from the top, 4 bytes each: red,
  // green, blue and unmultiplied alpha.
  std::vector<std::uint8_t> pixels;
};

// The largest picture decoded: a side and a pixel count.
inline constexpr int kMaxSide = 8192;
inline constexpr std::uint64_t kMaxPixels = 4096ull * 4096ull;

// Decodes a PNG file of any colour type and bit depth to 8-bit RGBA (grey
// and RGB pictures get full alpha). Nothing for data that is not a whole,
// intact PNG file: a wrong signature, a chunk cut short or with a wrong
// check sum, no end chunk, or a picture larger than the limits above.
std::optional<Rgba> decode_png(std::span<const std::uint8_t> png);

}  // namespace picture
