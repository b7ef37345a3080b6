// Requests of the sign-in protocol: the endpoint table and `post`.
#include "native_auth/transport.h"

namespace native_auth {

std::string_view path_name(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::Start: return "start";
    case Endpoint::Poll: return "poll";
    case Endpoint::Token: return "token";
    case Endpoint::Session: return "session";
    case Endpoint::Revoke: return "revoke";
  }
  // Reached for a value outside the enumeration.
  return "";
}

// Builds an unsent request without setting a bearer; Client::session makes its own, as it needs
// the token there and no body. A value that cannot be dumped is InvalidRequest before anything is
// sent.
Result<Request> post(Endpoint endpoint, host::json::Value value) {
  auto text = host::json::dump(value);
  if (!text) return Error::InvalidRequest;
  Request request;
  request.body = std::move(*text);
  request.endpoint = endpoint;
  return request;
}

}  // namespace native_auth
