// The allow-list of the cloud service's routes. Callers write a route under
// "/cloud/v2/"; it is checked here before anything is sent and then sent
// under the prefix where the maker's services host serves the drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/service.h"

namespace native_auth::scoped {

// The prefix callers write, and the one that is sent.
inline constexpr std::string_view kCloudRoutePrefix = "/cloud/v2/";
inline constexpr std::string_view kCloudServicePrefix = "/cloud/tovana/v1/";

// The content kind of the route that `text` (a path under "/cloud/v2/"
// with an optional "?" and query) names for `method`, with a body of
// `body_size` bytes and an optional byte range; nothing when the call is
// outside the allow-list in any way (path, segments, query keys and values,
// text limits, body size, range).
std::optional<ContentKind> cloud_route(Method method, std::string_view text, std::size_t body_size,
                                       const std::optional<ByteRange>& range);

// The request target for `text`: its leading "/cloud/v2/" replaced, once,
// by "/cloud/tovana/v1/", the rest of the path unchanged, and the query with
// only the bytes that cannot stand in a request target percent-encoded
// (url::encode_query: a space, "#", bytes from 0x80 on and the like; existing
// escapes and "+" stay), so that the service decodes exactly the query that
// cloud_route checked. `text` must have passed cloud_route.
std::string cloud_service_path(std::string_view text);

}  // namespace native_auth::scoped
