// The hub's pictures, drawn at build time and embedded in the program as PNG
// files: the app icons (384 x 384 RGBA), the window icon (256 x 256 RGBA),
// the hub logo (512 x 512 RGBA) and the Home picture (1536 x 1024 RGB).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets {

// The icon of the suite app with this catalog id; empty for any other text.
std::span<const std::uint8_t> app_icon(std::string_view id);
// The same icon fitted within 256 x 256 at build time by the hub's own
// decoder and resampler (256 x 256 RGBA): what fitting app_icon(id) at
// start gives, pixel for pixel. Empty for any other text.
std::span<const std::uint8_t> fitted_app_icon(std::string_view id);
std::span<const std::uint8_t> window_icon();
std::span<const std::uint8_t> logo();
std::span<const std::uint8_t> home_picture();

}  // namespace assets
