// Small UTF-8 checks shared by the record and request rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace native_auth::text {

// Decodes the code point at `s[i]` and moves `i` past it; nothing when the
// bytes there are not valid UTF-8 (overlong forms, surrogates and values
// above U+10FFFF refused). `i` is left as it was on failure.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

// U+0000-U+001F and U+007F-U+009F.
constexpr bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The number of Unicode scalar values in `s`, or nothing when `s` is not
// valid UTF-8 or holds a control character.
std::optional<std::size_t> count_without_controls(std::string_view s);

}  // namespace native_auth::text
