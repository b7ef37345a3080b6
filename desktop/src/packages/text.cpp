/*
 * Repairs ill-formed UTF-8, splits text at line feeds and strips outer white space. The repair
 * builds a new string, while splitting and stripping return views, so the source text must outlive
 * those results.
 */
#include "packages/text.h"

#include <cstddef>
#include <cstdint>

#include "host/utf8.h"

namespace packages::text {
namespace {

// The Unicode White_Space property.
bool white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = host::decode_utf8(bytes, i, cp, bad);
    // A length of zero marks an ill-formed sequence, and `bad` then says how many bytes the one
    // replacement covers.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    // The rest after the last line feed counts as a line even when empty: "a\r\nb\r" gives "a" and
    // "b\r", and empty text gives one empty view.
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
}

std::string_view trim(std::string_view text) {
  // Leading: decode forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = host::decode_utf8(text, begin, cp, bad);
    if (n == 0 || !white_space(cp)) break;
    begin += n;
  }
  // Trailing: step back to the start of each sequence.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = host::decode_utf8(text, start, cp, bad);
    // The decoded sequence must reach exactly to `end`. For a space followed by a stray 0x80,
    // `start` steps back to the space, but length 1 is not 2, so both bytes stay.
    if (n != end - start || !white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace packages::text
