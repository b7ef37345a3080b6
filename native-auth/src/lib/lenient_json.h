// Reading one member of a reply body that is not a strict record (error
// replies): any other members are ignored, and a body that is not a JSON
// object simply has no such member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace native_auth::lenient_json {

// The string value of member `name` when `body` is a JSON object holding it.
std::optional<std::string> string_member(std::string_view body, std::string_view name);
// The value of member `name` when it is a non-negative JSON integer.
std::optional<std::uint64_t> unsigned_member(std::string_view body, std::string_view name);

}  // namespace native_auth::lenient_json
