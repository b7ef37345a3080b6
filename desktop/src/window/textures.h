// Pictures for the interface: RGBA images, the exact fit-within scaling, and
// uploaded textures kept in a table by key.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace window {

// Unmultiplied 8-bit RGBA pixels, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

// The size that fits within side x side keeping the aspect ratio: factor =
// min(side / height, side / width); each side = round(old * factor), at
// least 1.
struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size fit_size(int width, int height, int side);

// Resamples the image exactly to fit_size; an image whose size is already
// right comes back as it is (moved, not copied, when passed as an rvalue).
// An invalid image gives an invalid (empty) one.
Image fit_within(Image image, int side);

// An uploaded texture; freed when the last handle goes.
class TextureData {
 public:
  TextureData(ImTextureID id, int width, int height, std::function<void(ImTextureID)> release)
      : id_(id), width_(width), height_(height), release_(std::move(release)) {}
  ~TextureData() {
    if (release_) release_(id_);
  }
  TextureData(const TextureData&) = delete;
  TextureData& operator=(const TextureData&) = delete;
  ImTextureID id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  ImVec2 size() const { return ImVec2(static_cast<float>(width_), static_cast<float>(height_)); }

 private:
  ImTextureID id_;
  int width_;
  int height_;
  std::function<void(ImTextureID)> release_;
};
using Texture = std::shared_ptr<const TextureData>;

// Textures by key; a later texture under the same key replaces the earlier.
class TextureTable {
 public:
  void insert(std::string key, Texture texture) { table_[std::move(key)] = std::move(texture); }
  // Null when there is none under the key.
  Texture get(std::string_view key) const {
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : it->second;
  }
  bool contains(std::string_view key) const { return table_.find(key) != table_.end(); }
  std::size_t size() const { return table_.size(); }

 private:
  std::map<std::string, Texture, std::less<>> table_;
};

}  // namespace window
