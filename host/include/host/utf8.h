// Reading and writing UTF-8, and code page 437 (the ZIP format's legacy name
// encoding).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Appends `cp` to `out` in UTF-8 (1 to 4 bytes). The caller passes a valid
// code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t cp);

// Length of the well-formed UTF-8 sequence at `i` (below `s.size()`) and its
// code point in `cp`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart (at least 1) that a lossy decoder replaces by one U+FFFD.
// Well-formed means no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad);

// True when `bytes` is well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// `bytes` read as code page 437, written as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace host
