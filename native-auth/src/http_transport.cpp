// The sign-in transport on the host's HTTPS core: HTTP/1.1, no redirect
// followed, at most 16,384 bytes of reply body, the request's body and bearer
// token wiped on every path.
#include "http_transport.h"

#include "native_auth/transport.h"

namespace native_auth {

namespace http {

// Sorts the outcome of a failed exchange into two errors: a time-out, failed connection or
// interruption becomes Unavailable, while the rest, a TLS failure included, becomes InvalidReply.
// `send` calls it only once the response is known not to be ok.
Error auth_transport_error(host::https::Outcome outcome) {
  using host::https::Outcome;
  switch (outcome) {
    case Outcome::timed_out:
    case Outcome::connect_failed:
    case Outcome::interrupted:
      return Error::Unavailable;
    case Outcome::ok:
    case Outcome::too_large:
    case Outcome::cancelled:
    case Outcome::tls_failed:
    case Outcome::sink_stopped:
    case Outcome::invalid_request:
    case Outcome::failed:
      return Error::InvalidReply;
  }
  // Reached only by a value matching no case above; without it such a value would run off the end
  // of a non-void function.
  return Error::InvalidReply;
}

}  // namespace http

HttpTransport::HttpTransport(std::shared_ptr<const Settings> settings, HttpConfig config)
    : settings_(std::move(settings)), config_(std::move(config)) {}

HttpTransport HttpTransport::for_signin(std::shared_ptr<const Settings> settings) {
  return HttpTransport(std::move(settings), HttpConfig{"Tovana-Native-Auth/1", std::chrono::seconds(30),
                                                       std::chrono::seconds(5)});
}

// The connect limit equals the whole limit here, so a slow connection can use up the entire 5 s.
HttpTransport HttpTransport::for_monitor(std::shared_ptr<const Settings> settings) {
  return HttpTransport(std::move(settings), HttpConfig{"Tovana-Native-Auth/1", std::chrono::seconds(5),
                                                       std::chrono::seconds(5)});
}

Result<Reply> HttpTransport::send(Request request) const {
  // The request is released (and its secrets wiped) when this call returns.
  const Request held = std::move(request);
  const Settings& s = *settings_;

  std::string url = "https://" + s.signin_host + "/native-auth/v1/" + std::string(path_name(held.endpoint));
  // Declared outside the bearer branch so that the header text still exists during `perform` and
  // can be wiped after it.
  SecureString authorization;
  host::https::Request out;
  out.url = url;
  out.user_agent = config_.user_agent;
  out.connect_timeout = config_.connect;
  out.total_timeout = config_.total;
  out.max_body = kReplyLimit;
  out.max_error_body = kReplyLimit;
  out.trust_roots_pem = s.trust_roots_pem;
  out.system_roots_file = s.system_roots_file;
  for (const auto& entry : s.connect_to) out.connect_to.emplace_back(entry);

  // Session is the one endpoint sent as GET, and it needs a bearer. The others need a body and may
  // carry a bearer too. A request lacking its required part is refused before anything is sent.
  if (held.endpoint == Endpoint::Session) {
    if (!held.bearer) return Error::InvalidRequest;
    out.method = "GET";
  } else {
    if (!held.body) return Error::InvalidRequest;
    out.method = "POST";
    out.body = host::view(*held.body);
    out.headers.push_back({"content-type", "application/json"});
  }
  if (held.bearer) {
    authorization = "Bearer ";
    authorization += *held.bearer;
    out.headers.push_back({"authorization", host::view(authorization)});
  }

  host::https::Response response = host::https::perform(out);
  wipe(authorization);
  Reply reply;
  // Copied before the outcome is checked, so that one wipe of the response's buffer covers every
  // return below.
  reply.body.assign(response.body.begin(), response.body.end());
  wipe(response.body);

  if (!response.ok()) return http::auth_transport_error(response.outcome);
  // A 302 ends here as an error, whereas a 401 or 500 goes back to the caller as an ordinary reply
  // with its status.
  if (response.status >= 300 && response.status <= 399) return Error::InvalidReply;
  // The range check also keeps the cast to 16 bits below lossless.
  if (response.status < 100 || response.status > 999 || reply.body.size() > kReplyLimit) return Error::InvalidReply;
  reply.status = static_cast<std::uint16_t>(response.status);
  return reply;
}

}  // namespace native_auth
