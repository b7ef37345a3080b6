// Writing code points as UTF-8.
#pragma once

#include <string>

namespace host {

// Appends `cp` to `out` in UTF-8 (1 to 4 bytes). The caller passes a valid
// code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t cp);

}  // namespace host
