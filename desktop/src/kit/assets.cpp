#include "kit/assets.h"

#include <string>

#include "kit/assets_table.h"

namespace assets {
namespace {

std::span<const std::uint8_t> find(std::string_view key) {
  for (const table::Entry& entry : table::entries()) {
    if (entry.key == key) return entry.bytes;
  }
  return {};
}

// The key of an app's picture: app ids are short lower-case words; anything
// else cannot name an icon (and cannot reach another picture through the
// "app-" key prefix). Empty for such a text.
std::string app_key(std::string_view id, std::string_view suffix) {
  if (id.empty() || id.size() > 16) return {};
  for (char c : id) {
    if (c < 'a' || c > 'z') return {};
  }
  std::string key = "app-";
  key += id;
  key += suffix;
  return key;
}

}  // namespace

std::span<const std::uint8_t> app_icon(std::string_view id) {
  const std::string key = app_key(id, "");
  return key.empty() ? std::span<const std::uint8_t>{} : find(key);
}

std::span<const std::uint8_t> fitted_app_icon(std::string_view id) {
  const std::string key = app_key(id, "-256");
  return key.empty() ? std::span<const std::uint8_t>{} : find(key);
}

std::span<const std::uint8_t> window_icon() { return find("window-icon"); }
std::span<const std::uint8_t> logo() { return find("tovana-hub"); }
std::span<const std::uint8_t> home_picture() { return find("tovana-galaxy"); }

}  // namespace assets
