// The allow-list of the cloud service's routes. Callers write a route under
// "/cloud/v2/"; it is checked here before anything is sent and then sent
// under the prefix where the maker's services host serves the drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace native_auth::scoped {

// The prefix callers write, and the one that is sent.
inline constexpr std::string_view kCloudRoutePrefix = "/cloud/v2/";
inline constexpr std::string_view kCloudServicePrefix = "/cloud/tovana/v1/";

// A byte range as the content route takes it.
struct CloudRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
};

// The content kind (0 JSON, 1 octet stream) of the route that `text` (a
// path under "/cloud/v2/" with an optional "?" and query) names for the
// method code `method` (0 GET, 1 POST, 2 PUT, 3 DELETE), with a body of
// `body_size` bytes and an optional byte range; nothing when the call is
// outside the allow-list in any way (path, segments, query keys and values,
// text limits, body size, range).
std::optional<std::uint8_t> cloud_route(std::uint8_t method, std::string_view text, std::size_t body_size,
                                        const std::optional<CloudRange>& range);

// `text` with its leading "/cloud/v2/" replaced, once, by
// "/cloud/tovana/v1/"; the rest unchanged. `text` must have passed
// cloud_route.
std::string cloud_service_path(std::string_view text);

}  // namespace native_auth::scoped
