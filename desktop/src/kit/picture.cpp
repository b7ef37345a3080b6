/*
 * Turns PNG bytes into RGBA pixels, refusing damaged or oversized input before stb_image sees it.
 * decode_png first has check_chunks walk the whole file, which also yields the size stated in the
 * header chunk, and tests that size against the limits. Only then does stb_image decode, and its
 * result must have the stated size before the pixels are copied into the returned image.
 */
#include "kit/picture.h"

#include <stb_image.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace picture {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Entry n is what byte n leaves after eight shifts through the reflected CRC-32 polynomial, so
// crc32 can take a byte per step. For n = 128, seven shifts give 1 and the eighth gives
// 0xedb88320.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xffffffffu;
  for (std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Walks the chunks from the signature to the end chunk, checking that each
// one is whole and that its check sum holds. The decoder below reads chunk
// data without looking at either, so a file cut short or damaged would
// otherwise decode to a partial or wrong picture. Gives the picture size of
// the header chunk.
bool check_chunks(std::span<const std::uint8_t> png, std::uint32_t& width, std::uint32_t& height) {
  if (png.size() < kSignature.size() || std::memcmp(png.data(), kSignature.data(), kSignature.size()) != 0) {
    return false;
  }
  std::size_t at = kSignature.size();
  bool first = true;
  while (true) {
    // The subtraction cannot wrap, because at only moves past chunks already found to fit. 12
    // bytes is the smallest chunk: length, type and check sum with no data.
    if (png.size() - at < 12) return false;
    const std::uint32_t length = read_be32(png.data() + at);
    // Taking the sizes off the left side, instead of adding 12 to length, keeps a huge length from
    // overflowing the test.
    if (length > 0x7fffffffu || png.size() - at - 12 < length) return false;
    const std::span<const std::uint8_t> typed = png.subspan(at + 4, 4 + static_cast<std::size_t>(length));
    // The sum covers type and data but not the length field, and is stored right after the data.
    if (crc32(typed) != read_be32(png.data() + at + 8 + length)) return false;
    const std::uint8_t* type = typed.data();
    if (first) {
      // Requiring 13 data bytes ensures that the width and height read below lie inside this
      // chunk.
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      width = read_be32(type + 4);
      height = read_be32(type + 8);
      first = false;
    }
    at += 12 + static_cast<std::size_t>(length);
    // Bytes after the end chunk are ignored.
    if (std::memcmp(type, "IEND", 4) == 0) return true;
  }
}

}  // namespace

std::optional<window::Image> decode_png(std::span<const std::uint8_t> png) {
  // stb_image takes the length as an int, so a larger file could not be passed without truncation.
  if (png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!check_chunks(png, width, height)) return std::nullopt;
  // The product is taken in 64 bits. 8192 x 2048 is exactly the pixel limit and passes; 8192 x
  // 8192 passes the side test but is refused for its pixel count.
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(kMaxSide) ||
      height > static_cast<std::uint32_t>(kMaxSide) || std::uint64_t{width} * height > kMaxPixels) {
    return std::nullopt;
  }

  int w = 0;
  int h = 0;
  int channels_in_file = 0;
  // The 4 asks stb_image for RGBA whatever the file holds, which the byte count below relies on.
  // The pointer frees the buffer on the early return as well.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels_in_file, 4),
      stbi_image_free);
  if (!pixels || w != static_cast<int>(width) || h != static_cast<int>(height)) return std::nullopt;

  window::Image out;
  out.width = w;
  out.height = h;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  out.rgba.assign(pixels.get(), pixels.get() + count);
  return out;
}

}  // namespace picture
