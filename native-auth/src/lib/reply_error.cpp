// The error for a refused reply, from its status and its "error" member.
#include "lenient_json.h"
#include "native_auth/records.h"

namespace native_auth {

// The status decides the group, and the "error" text refines it for 400 and 429: a 400 with
// "expired_token" gives Expired, one without the member InvalidReply.
Error reply_error(std::string_view body, std::uint16_t status) {
  const bool server = status >= 500 && status <= 599;
  if (auto error = lenient_json::string_member(body, "error")) {
    if (status == 400) {
      if (*error == "authorization_pending") return Error::AuthorizationPending;
      if (*error == "expired_token") return Error::Expired;
      return Error::InvalidReply;
    }
    if (status == 401 || status == 403) return Error::Unauthorized;
    // Client::poll deals with a 429 to its poll request itself; other requests get this answer.
    if (status == 429) return *error == "slow_down" ? Error::SlowDown : Error::InvalidReply;
    if (server) return Error::Unavailable;
    return Error::InvalidReply;
  }
  if (status == 401 || status == 403) return Error::Unauthorized;
  if (server) return Error::Unavailable;
  return Error::InvalidReply;
}

}  // namespace native_auth
