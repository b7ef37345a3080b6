/*
 * Turns an error code into its enumerator's spelling; the returned views refer to string literals,
 * so callers may keep them.
 */
#include "native_auth/error.h"

namespace native_auth {

std::string_view error_name(Error e) {
  // Without a default, compilers can warn when a new code has no case; an unlisted value ends in
  // "Unknown".
  switch (e) {
    case Error::InvalidRequest: return "InvalidRequest";
    case Error::InvalidReply: return "InvalidReply";
    case Error::Unavailable: return "Unavailable";
    case Error::Unauthorized: return "Unauthorized";
    case Error::Expired: return "Expired";
    case Error::AuthorizationPending: return "AuthorizationPending";
    case Error::SlowDown: return "SlowDown";
    case Error::StorageUnavailable: return "StorageUnavailable";
    case Error::VaultAccessDenied: return "VaultAccessDenied";
    case Error::Untrusted: return "Untrusted";
    case Error::Unsupported: return "Unsupported";
    case Error::Cancelled: return "Cancelled";
  }
  return "Unknown";
}

}  // namespace native_auth
