// Reading a bundle's Info.plist: XML or binary property lists through
// libplist, with the checks libplist leaves out.
#pragma once

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string_view>

namespace packages {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// Parses a property list held in memory. Nothing when the bytes are no
// property list, and also when any string in them holds a NUL character:
// XML forbids the character outright, and libplist would silently cut a
// binary list's string (or match a dictionary key) at the NUL.
PlistPtr parse_plist(std::string_view bytes);

// The string stored under `key` in `dict`, with its full length; nothing when
// the key is absent or its value is not a string.
std::optional<std::string_view> plist_string(plist_t dict, const char* key);

}  // namespace packages
