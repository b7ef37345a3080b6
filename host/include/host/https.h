// The HTTPS core: one blocking exchange with a server over libcurl.
//
// Every network call of the program goes through `perform`. It speaks
// HTTP/1.1 over TLS only, never follows a redirect (a 3xx comes back as a
// status), ignores proxy settings of the environment, verifies the server
// against the trust roots the caller passes, bounds the reply body and the
// time, and stops at once when the caller's cancel flag is set.
//
// The request is a set of views: the caller keeps the URL, headers and body
// (which may hold tokens) in its own containers for the duration of the call,
// and nothing of them outlives the call inside this module.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/secure.h"

namespace host::https {

// The size of the pieces a sink receives: every piece but the last of a body
// is exactly this long.
inline constexpr std::size_t kChunkSize = 65536;

// The system's bundle of public roots (Debian's ca-certificates).
inline constexpr std::string_view kSystemRootsFile = "/etc/ssl/certs/ca-certificates.crt";

struct Header {
  std::string_view name;
  std::string_view value;
};

// Receives a 2xx reply body piece by piece, in order. Returning false stops
// the transfer (`Outcome::sink_stopped`).
using Sink = std::function<bool(std::span<const unsigned char> piece)>;

struct Request {
  std::string_view method = "GET";  // GET, HEAD, POST, PUT, PATCH or DELETE
  std::string_view url;             // https:// only, sent byte for byte
  std::vector<Header> headers;      // sent in this order after the client's own
  std::string_view body;            // sent with POST, PUT, PATCH and DELETE only
  std::string_view user_agent;      // empty: no User-Agent header

  std::chrono::milliseconds connect_timeout{10000};  // must be > 0
  std::chrono::milliseconds total_timeout{30000};    // whole exchange; must be > 0

  // Body caps. `max_body` holds for a 2xx reply, `max_error_body` for any
  // other status. The body of a 3xx reply is never read.
  std::uint64_t max_body = 2 * 1024 * 1024;
  std::uint64_t max_error_body = 16384;

  // PEM certificates the server's chain must lead to; nothing else is
  // trusted. When empty, the system's public roots are trusted instead: the
  // PEM bundle file `system_roots_file`.
  std::string_view trust_roots_pem;
  std::string_view system_roots_file = kSystemRootsFile;

  // libcurl CONNECT_TO entries ("host:port:connect-host:connect-port"):
  // reach another address while the URL and the Host header stay as given.
  std::vector<std::string_view> connect_to;

  // Checked while waiting and before every piece of the body; when set the
  // exchange ends with `Outcome::cancelled` within a fraction of a second.
  const std::atomic<bool>* cancel = nullptr;

  // When set, the body of a 2xx reply goes here in `kChunkSize` pieces
  // instead of into `Response::body`; bodies of other statuses are still
  // collected into `Response::body`. A piece in which the cap is crossed is
  // never delivered.
  Sink sink;
};

enum class Outcome {
  ok,               // a whole reply arrived (any status; see Response::status)
  too_large,        // the body went past its cap; the body is dropped
  timed_out,        // connect or total time-out
  cancelled,        // the cancel flag was set
  connect_failed,   // name not resolved, connection refused or unreachable
  tls_failed,       // handshake failed or the certificate did not verify
  interrupted,      // the connection broke after it was established
  sink_stopped,     // the sink returned false
  invalid_request,  // the request cannot be sent as given; nothing was sent
  failed,           // anything else (malformed reply and the like)
};

// A short English name of an outcome, for messages and test output.
std::string_view outcome_name(Outcome outcome);

struct Response {
  Outcome outcome = Outcome::failed;
  std::string error;   // what went wrong, empty on `ok`; never holds request data
  int status = 0;      // status of the final reply head; 0 when none arrived
  // Header fields of the final reply head: names lower-cased, values with
  // surrounding white space removed, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body (unless a sink took it), in a buffer that is wiped when it is
  // released or grows, since replies may carry tokens. On every outcome but
  // `ok` it is empty.
  SecureString body;
  std::uint64_t body_bytes = 0;  // body bytes received and accepted

  bool ok() const { return outcome == Outcome::ok; }
  // The value of the first header field with this name (any case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Performs one exchange. Blocks the calling thread at most for the request's
// time-outs. Safe to call from several threads at once.
Response perform(const Request& request);

}  // namespace host::https
