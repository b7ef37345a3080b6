#include "zip_names.h"

#include <algorithm>

#include "host/utf8.h"

namespace tovana_fontpack::zip_names {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Code points of the bytes 0x80 to 0xFF in code page 437.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<std::uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> raw_names(std::span<const std::uint8_t> archive) {
  constexpr std::size_t kEnd = 22;
  constexpr std::size_t kMaxComment = 65535;
  const std::size_t size = archive.size();
  if (size < kEnd) return std::nullopt;
  const std::uint8_t* data = archive.data();

  // The end record whose comment reaches the last byte, and its ZIP64 form
  // where it points to one.
  const std::size_t lowest = size - std::min(size, kEnd + kMaxComment);
  std::optional<std::size_t> end_at;
  for (std::size_t i = size - kEnd + 1; i-- > lowest;) {
    if (le32(data + i) == 0x06054b50 && i + kEnd + le16(data + i + 20) == size) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return std::nullopt;
  const std::uint8_t* r = data + *end_at;
  if (le16(r + 4) != 0 || le16(r + 6) != 0) return std::nullopt;  // one disk only
  std::uint64_t entries = le16(r + 10);
  std::uint64_t cd_size = le32(r + 12);
  std::uint64_t cd_offset = le32(r + 16);
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (*end_at < 20 || le32(data + *end_at - 20) != 0x07064b50) return std::nullopt;
    const std::uint64_t end64 = le64(data + *end_at - 20 + 8);
    if (end64 > size || size - end64 < 56 || le32(data + end64) != 0x06064b50) return std::nullopt;
    entries = le64(data + end64 + 32);
    cd_size = le64(data + end64 + 40);
    cd_offset = le64(data + end64 + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;

  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entries, cd_size / 46)));
  const std::uint64_t end = cd_offset + cd_size;
  std::uint64_t at = cd_offset;
  for (std::uint64_t k = 0; k < entries; ++k) {
    if (end - at < 46 || le32(data + at) != 0x02014b50) return std::nullopt;
    const std::uint64_t name_size = le16(data + at + 28);
    const std::uint64_t record = 46 + name_size + le16(data + at + 30) + le16(data + at + 32);
    if (end - at < record) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(data + at + 46), static_cast<std::size_t>(name_size));
    at += record;
  }
  return names;
}

std::string decoded(std::string_view raw) {
  if (valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      host::append_utf8(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

}  // namespace tovana_fontpack::zip_names
