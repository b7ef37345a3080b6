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
  return host::valid_utf8(raw) ? std::string(raw) : host::cp437_to_utf8(raw);
}

}  // namespace tovana_fontpack::zip_names
