// The sign-in transport: one request to one endpoint of the maker's sign-in
// server, answered by the server's status and body or by an Error.
#pragma once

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
class HttpTransport {
 public:
  HttpTransport(std::shared_ptr<const Settings> settings, HttpConfig config);

  // The sign-in configuration: 30 s for the whole exchange, 5 s to connect.
  static HttpTransport for_signin(std::shared_ptr<const Settings> settings);
  // The session monitor's configuration: 5 s for the whole exchange.
  static HttpTransport for_monitor(std::shared_ptr<const Settings> settings);

  Result<Reply> send(Request request) const;

  const std::shared_ptr<const Settings>& settings() const { return settings_; }
  const HttpConfig& config() const { return config_; }

 private:
  std::shared_ptr<const Settings> settings_;
  HttpConfig config_;
};

static_assert(Transport<HttpTransport>);

}  // namespace native_auth
