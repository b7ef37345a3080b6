#include "packages/info_plist.h"

#include <cstdint>
#include <limits>

namespace packages {
namespace {

constexpr std::string_view BINARY_MAGIC = "bplist00";
constexpr std::size_t TRAILER_SIZE = 32;

std::uint64_t be_uint(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// True when every string object of a binary property list is free of NUL
// characters (a NUL byte in an ASCII string, a zero code unit in a UTF-16
// one). Walks the offset table, so every object is looked at, referenced or
// not. Any layout fault also gives false: such a list is refused anyway.
bool binary_strings_free_of_nul(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n < BINARY_MAGIC.size() + TRAILER_SIZE) return false;
  const std::size_t trailer = n - TRAILER_SIZE;
  const std::size_t offset_size = static_cast<std::uint8_t>(bytes[trailer + 6]);
  const std::uint64_t objects = be_uint(bytes, trailer + 8, 8);
  const std::uint64_t table = be_uint(bytes, trailer + 24, 8);
  if (offset_size < 1 || offset_size > 8) return false;
  if (table < BINARY_MAGIC.size() || table > trailer) return false;
  if (objects > (trailer - table) / offset_size) return false;

  for (std::uint64_t i = 0; i < objects; ++i) {
    const std::uint64_t at = be_uint(bytes, static_cast<std::size_t>(table + i * offset_size), offset_size);
    if (at < BINARY_MAGIC.size() || at >= table) return false;
    const auto marker = static_cast<std::uint8_t>(bytes[at]);
    const unsigned type = marker & 0xF0;
    if (type != 0x50 && type != 0x60) continue;  // ASCII and UTF-16 strings

    std::uint64_t count = marker & 0x0F;
    std::uint64_t data = at + 1;
    if (count == 0x0F) {
      // The length follows as an integer object: marker 0x1N, 2^N bytes.
      if (data >= table) return false;
      const auto len_marker = static_cast<std::uint8_t>(bytes[data]);
      if ((len_marker & 0xF0) != 0x10 || (len_marker & 0x0F) > 3) return false;
      const std::size_t width = std::size_t{1} << (len_marker & 0x0F);
      if (data + 1 + width > table) return false;
      count = be_uint(bytes, static_cast<std::size_t>(data + 1), width);
      data += 1 + width;
    }
    const std::uint64_t unit = type == 0x50 ? 1 : 2;
    if (count > (table - data) / unit) return false;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::size_t p = static_cast<std::size_t>(data + k * unit);
      const bool nul = unit == 1 ? bytes[p] == '\0' : (bytes[p] == '\0' && bytes[p + 1] == '\0');
      if (nul) return false;
    }
  }
  return true;
}

}  // namespace

PlistPtr parse_plist(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  const bool binary = bytes.substr(0, BINARY_MAGIC.size()) == BINARY_MAGIC;
  if (binary ? !binary_strings_free_of_nul(bytes) : bytes.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  return PlistPtr(root);
}

std::optional<std::string_view> plist_string(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(length));
}

}  // namespace packages
