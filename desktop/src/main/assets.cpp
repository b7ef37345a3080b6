#include "main/assets.h"

#include <string>

#include "main/assets_table.h"

namespace assets {
namespace {

std::span<const std::uint8_t> find(std::string_view key) {
  for (const table::Entry& entry : table::entries()) {
    if (entry.key == key) return entry.bytes;
  }
  return {};
}

}  // namespace

std::span<const std::uint8_t> app_icon(std::string_view id) {
  // App ids are short lower-case words; anything else cannot name an icon
  // (and cannot reach another picture through the "app-" key prefix).
  if (id.empty() || id.size() > 16) return {};
  for (char c : id) {
    if (c < 'a' || c > 'z') return {};
  }
  std::string key = "app-";
  key += id;
  return find(key);
}

std::span<const std::uint8_t> window_icon() { return find("window-icon"); }
std::span<const std::uint8_t> logo() { return find("tovana-hub"); }
std::span<const std::uint8_t> home_picture() { return find("tovana-galaxy"); }

}  // namespace assets
