/*
 * Looks up one top-level member of a reply body and reads it as one type. Broken JSON, a missing
 * member and a wrong type look the same to the caller: an empty optional.
 */
#include "lenient_json.h"

#include "host/json.h"
#include "native_auth/records.h"

namespace native_auth::lenient_json {
namespace {

std::optional<host::json::Value> member(std::string_view body, std::string_view name) {
  auto value = host::json::parse(body, host::json::Limits{.max_bytes = kReplyLimit, .max_depth = 64});
  if (!value || !value->is_object()) return std::nullopt;
  const auto& members = value->get_ref<const host::json::Value::object_t&>();
  auto it = members.find(name);
  if (it == members.end()) return std::nullopt;
  // Returned by value, because the parsed tree ends with this function.
  return it->second;
}

}  // namespace

std::optional<std::string> string_member(std::string_view body, std::string_view name) {
  auto v = member(body, name);
  std::string out;
  if (!v || !host::json::read(*v, out)) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> unsigned_member(std::string_view body, std::string_view name) {
  auto v = member(body, name);
  std::uint64_t out = 0;
  if (!v || !host::json::read(*v, out)) return std::nullopt;
  return out;
}

}  // namespace native_auth::lenient_json
