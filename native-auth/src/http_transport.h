// The mapping of HTTPS failures to sign-in error codes.
#pragma once

#include "host/https.h"
#include "native_auth/error.h"

namespace native_auth::http {

// Transient failures (time-outs, name resolution, connection failures, a
// connection broken mid-exchange) are Error::Unavailable; everything else
// (TLS and certificates, malformed address, protocol errors, body limit) is
// Error::InvalidReply.
Error auth_transport_error(host::https::Outcome outcome);

}  // namespace native_auth::http
