// The records of one exchange with the maker's scoped services (the cloud
// drive and the assistant): the method and content codes of a call, the byte
// range a call may ask for, and the reply the services transport returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/wipe.h"

namespace native_auth::scoped {

// The method of a service call; the numbers are the codes callers pass.
enum class Method : std::uint8_t {
  Get = 0,
  Post = 1,
  Put = 2,
  Delete = 3,
};

// The content type of a call's body.
enum class ContentKind : std::uint8_t {
  Json = 0,         // "application/json"
  OctetStream = 1,  // "application/octet-stream"
};

// Part of a file: `length` bytes from `start` of a file of `total` bytes.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A service's answer to one call, whatever its status (3xx excepted).
struct ScopedReply {
  SecureBytes body;  // complete; wiped when released
  // The reply's "content-range" value, when it has one made only of
  // printable ASCII and tabs.
  std::optional<std::string> content_range;
  std::uint16_t status = 0;

  std::string_view text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

// The one path with a time limit of its own: the assistant's turn.
inline constexpr std::string_view kTurnPath = "/api/native-assistant/v2/turn";

inline constexpr std::string_view kServiceUserAgent = "Tovana-Scoped-Services/1";
inline constexpr std::chrono::seconds kServiceConnectLimit{5};
// Reply body limits: a 2xx reply without a range, and any reply that is not 2xx.
inline constexpr std::uint64_t kServiceBodyLimit = 2097152;
inline constexpr std::uint64_t kServiceErrorBodyLimit = 16384;

// The whole-exchange time limit of a call: 90 s for the assistant's turn,
// 600 s for a path ending in "/complete", 120 s for a ranged or octet-stream
// call, 30 s for any other.
std::chrono::seconds service_time_limit(std::string_view path, bool ranged, ContentKind content);

}  // namespace native_auth::scoped
