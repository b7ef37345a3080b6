// The sign-in transport: one request to one endpoint of the maker's sign-in
// server, answered by the server's status and body or by an Error.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/json.h"
#include "native_auth/error.h"
#include "native_auth/records.h"
#include "native_auth/service.h"
#include "native_auth/settings.h"
#include "native_auth/wipe.h"

namespace native_auth {

enum class Endpoint : std::uint8_t {
  Start = 0,
  Poll = 1,
  Token = 2,
  Session = 3,
  Revoke = 4,
};

// "start", "poll", "token", "session", "revoke".
std::string_view path_name(Endpoint endpoint);

// One outgoing request; body and bearer token are wiped when it is released.
struct Request {
  std::optional<SecureString> body;    // the JSON body of a POST
  std::optional<SecureString> bearer;  // the access token for "authorization"
  Endpoint endpoint = Endpoint::Start;

  Request() = default;
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;
  ~Request() {
    if (body) wipe(*body);
    if (bearer) wipe(*bearer);
  }
};

// The request for `endpoint` whose body is `value` written as compact JSON
// (object members in ascending byte order of their names, non-ASCII as raw
// UTF-8), without bearer token; Error::InvalidRequest when the value cannot
// be written. The value's strings live in wiping storage.
Result<Request> post(Endpoint endpoint, host::json::Value value);

// What the sign-in client needs of a transport.
template <class T>
concept Transport = requires(const T& transport, Request request) {
  { transport.send(std::move(request)) } -> std::same_as<Result<Reply>>;
};

// The time limits and user agent of one transport.
struct HttpConfig {
  std::string user_agent = "Tovana-Native-Auth/1";
  std::chrono::milliseconds total{30000};   // name resolution to the end of the body
  std::chrono::milliseconds connect{5000};  // establishing the connection
};

// The one Transport: HTTPS to the sign-in server of its settings, HTTP/1.1,
// no redirect followed, at most 16,384 bytes of reply body. Each exchange is
// independent (the HTTPS core keeps no connection between calls), so one
// transport may be used from several threads at once.
//
// It also carries the calls of the scoped services (`service`), to the
// services host of its settings, with limits of their own.
class HttpTransport {
 public:
  HttpTransport(std::shared_ptr<const Settings> settings, HttpConfig config);

  // The sign-in configuration: 30 s for the whole exchange, 5 s to connect.
  static HttpTransport for_signin(std::shared_ptr<const Settings> settings);
  // The session monitor's configuration: 5 s for the whole exchange.
  static HttpTransport for_monitor(std::shared_ptr<const Settings> settings);

  Result<Reply> send(Request request) const;

  // One call of a scoped service: `method` on the services host's `path`
  // (sent unchanged) with `bearer` as the bearer token, `body` (sent with
  // POST and PUT only) of type `content`, and `range` asked for with a
  // "range" header when its length is not 0. The time limit follows from
  // the path (`scoped::service_time_limit`); the reply body is bounded by
  // the range's length, 2 MiB, or 16 KiB for a status outside 2xx; a ranged
  // 2xx reply must be the part asked for. Failures to reach the server or to
  // read its reply are Error::Unavailable; a redirect, an oversized body or
  // a ranged reply that does not match is Error::InvalidReply. Only the
  // settings' hosts, trust roots and connection redirections are used; the
  // time limits and user agent of this transport are not. When `cancel` is
  // given and becomes true, the exchange ends at once with Error::Cancelled.
  Result<scoped::ScopedReply> service(scoped::Method method, std::string_view path, std::string_view bearer,
                                      std::string_view body, scoped::ContentKind content,
                                      std::optional<scoped::ByteRange> range,
                                      const std::atomic<bool>* cancel = nullptr) const;

  const std::shared_ptr<const Settings>& settings() const { return settings_; }
  const HttpConfig& config() const { return config_; }

 private:
  std::shared_ptr<const Settings> settings_;
  HttpConfig config_;
};

static_assert(Transport<HttpTransport>);

}  // namespace native_auth
