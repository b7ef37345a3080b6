/*
 * Walks UTF-8 text one code point at a time. count_without_controls calls next_code_point until
 * the end and gives up at the first bad sequence or control character, so a count it returns
 * covers the whole text.
 */
#include "text.h"

#include <cstdint>

namespace native_auth::text {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::uint32_t cp = 0;
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1Fu;
    len = 2;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0Fu;
    len = 3;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07u;
    len = 4;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // min refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes need. C3 A9
  // gives 3 * 64 + 41 = 233, U+00E9, and passes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return static_cast<char32_t>(cp);
}

std::optional<std::size_t> count_without_controls(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::optional<char32_t> cp = next_code_point(s, i);
    if (!cp || is_control(*cp)) return std::nullopt;
    ++count;
  }
  return count;
}

}  // namespace native_auth::text
