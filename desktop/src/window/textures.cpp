#include "window/textures.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>

namespace window {

Size fit_size(int width, int height, int side) {
  if (width <= 0 || height <= 0 || side <= 0) return {};
  const double factor = std::min(static_cast<double>(side) / height, static_cast<double>(side) / width);
  const auto scaled = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * factor))); };
  return {scaled(width), scaled(height)};
}

Image fit_within(const Image& image, int side) {
  if (!image.valid()) return {};
  const Size size = fit_size(image.width, image.height, side);
  if (size.width == 0) return {};
  if (size.width == image.width && size.height == image.height) return image;
  Image out;
  out.width = size.width;
  out.height = size.height;
  out.rgba.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
  // sRGB-aware, alpha-weighted resampling; channel 3 is alpha.
  if (stbir_resize_uint8_srgb(image.rgba.data(), image.width, image.height, 0, out.rgba.data(), out.width, out.height,
                              0, 4, 3, 0) == 0)
    return {};
  return out;
}

}  // namespace window
