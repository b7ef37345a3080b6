// Reading the text that helper tools print and that archives name: UTF-8
// checks and lossy decoding, code page 437, lines and white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/utf8.h"

namespace packages::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
using host::valid_utf8;

// `bytes` as UTF-8 with every maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `bytes` read as code page 437 (the ZIP format's legacy name encoding),
// written as UTF-8.
using host::cp437_to_utf8;

// The text split at line feeds; a carriage return right before a line feed
// is not part of the line. The views point into `text`.
std::vector<std::string_view> lines(std::string_view text);

// `text` (UTF-8) without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

}  // namespace packages::text
