// Where the user's folders are on this system. The macOS names that editor
// apps share with the hub ("Library/Application Support", "Applications")
// stay literal under the home folder; fonts, cache and temporary files follow
// the XDG base directories. Environment values are used only when they are
// absolute paths; anything else counts as unset.
#pragma once

#include <filesystem>
#include <optional>

namespace host {

// $HOME, else the home folder of the user database entry of the real user id.
std::optional<std::filesystem::path> home_folder();

// <home>/Library/Application Support
std::optional<std::filesystem::path> application_support_folder();

// <home>/Applications
std::optional<std::filesystem::path> applications_folder();

// $XDG_DATA_HOME/fonts, else <home>/.local/share/fonts
std::optional<std::filesystem::path> fonts_folder();

// $XDG_CACHE_HOME, else <home>/.cache
std::optional<std::filesystem::path> cache_folder();

// $TMPDIR, else /tmp
std::filesystem::path temp_folder();

}  // namespace host
