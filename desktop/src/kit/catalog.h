// The fixed list of the sixteen suite apps that the hub knows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace catalog {

enum class AppCategory : std::uint8_t {
  Photography = 0,
  VideoAndMotion = 1,
  Audio = 2,
  Design = 3,
  Documents = 4,
  ThreeDAndCad = 5,
};

inline constexpr std::array<AppCategory, 6> CATEGORIES = {
    AppCategory::Photography, AppCategory::VideoAndMotion, AppCategory::Audio,
    AppCategory::Design,      AppCategory::Documents,      AppCategory::ThreeDAndCad,
};

// The Thai label shown on cards, category chips and to the assistant.
std::string_view label(AppCategory category);

struct AppSpec {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view code_name;
  std::string_view alias;
  AppCategory category;

  // The app's embedded icon: a PNG file, 384 x 384 pixels, 8-bit RGBA.
  std::span<const std::uint8_t> icon() const;
};

extern const std::array<AppSpec, 16> APPS;

// The row whose id equals `id` exactly, or nothing when `id` is no suite app.
const AppSpec* find(std::string_view id);

}  // namespace catalog
