// Small UTF-8 checks shared by the record and request rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace native_auth::text {

// The number of Unicode scalar values in `s`, or nothing when `s` is not
// valid UTF-8 (overlong forms, surrogates and values above U+10FFFF refused)
// or holds a control character (U+0000-U+001F, U+007F-U+009F).
std::optional<std::size_t> count_without_controls(std::string_view s);

}  // namespace native_auth::text
