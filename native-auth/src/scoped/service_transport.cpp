// The scoped services' side of the HTTP transport: one call of a service on
// the host's HTTPS core, with its own time limits, user agent and body
// bounds, and a ranged reply checked against the range asked for.
#include <algorithm>
#include <limits>

#include "native_auth/transport.h"

namespace native_auth {
namespace scoped {
namespace {

constexpr std::string_view kCompleteSuffix = "/complete";

// Failures of the exchange itself. The services' callers retry or report
// these alike, so every failure to reach the server or to read its reply
// is Error::Unavailable, TLS failures included.
Error service_transport_error(host::https::Outcome outcome) {
  using host::https::Outcome;
  switch (outcome) {
    case Outcome::too_large:
      return Error::InvalidReply;
    case Outcome::cancelled:
      return Error::Cancelled;
    case Outcome::invalid_request:
      return Error::InvalidRequest;
    case Outcome::ok:
    case Outcome::timed_out:
    case Outcome::connect_failed:
    case Outcome::tls_failed:
    case Outcome::interrupted:
    case Outcome::sink_stopped:
    case Outcome::failed:
      return Error::Unavailable;
  }
  return Error::Unavailable;
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return {};
}

// Printable ASCII and tab only.
bool plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// "<start>-<last>" of a range whose length is not 0.
std::string span_text(const ByteRange& range) {
  return std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1);
}

// A 2xx reply to a ranged call must be exactly the part asked for.
bool matches_range(const ScopedReply& reply, const ByteRange& range) {
  if (reply.body.size() != range.length) return false;
  if (reply.status == 206) {
    return range.length != 0 && reply.content_range &&
           *reply.content_range == "bytes " + span_text(range) + "/" + std::to_string(range.total);
  }
  if (reply.status == 200) return range.start == 0 && reply.body.size() == range.total;
  return false;
}

}  // namespace

std::chrono::seconds service_time_limit(std::string_view path, bool ranged, ContentKind content) {
  if (path == kTurnPath) return std::chrono::seconds(90);
  if (path.ends_with(kCompleteSuffix)) return std::chrono::seconds(600);
  if (ranged || content == ContentKind::OctetStream) return std::chrono::seconds(120);
  return std::chrono::seconds(30);
}

}  // namespace scoped

Result<scoped::ScopedReply> HttpTransport::service(scoped::Method method, std::string_view path,
                                                   std::string_view bearer, std::string_view body,
                                                   scoped::ContentKind content,
                                                   std::optional<scoped::ByteRange> range,
                                                   const std::atomic<bool>* cancel) const {
  using namespace scoped;
  const std::string_view verb = method_name(method);
  if (verb.empty() || !path.starts_with("/")) return Error::InvalidRequest;
  if (range && range->length != 0 && range->start > std::numeric_limits<std::uint64_t>::max() - range->length) {
    return Error::InvalidRequest;
  }
  const Settings& s = *settings_;
  const std::string url = "https://" + s.services_host + std::string(path);

  SecureString authorization("Bearer ");
  authorization.append(bearer);
  std::string range_value;
  host::https::Request out;
  out.method = verb;
  out.url = url;
  out.user_agent = kServiceUserAgent;
  out.connect_timeout = kServiceConnectLimit;
  out.total_timeout = service_time_limit(path, range.has_value(), content);
  out.max_body = range ? range->length : kServiceBodyLimit;
  out.max_error_body = kServiceErrorBodyLimit;
  out.trust_roots_pem = s.trust_roots_pem;
  out.system_roots_file = s.system_roots_file;
  out.cancel = cancel;
  for (const auto& entry : s.connect_to) out.connect_to.emplace_back(entry);
  out.headers.push_back({"authorization", host::view(authorization)});
  out.headers.push_back(
      {"content-type", content == ContentKind::Json ? "application/json" : "application/octet-stream"});
  if (range && range->length != 0) {
    range_value = "bytes=" + span_text(*range);
    out.headers.push_back({"range", range_value});
  }
  if (method == Method::Post || method == Method::Put) out.body = body;

  host::https::Response response = host::https::perform(out);
  wipe(authorization);
  if (!response.ok()) return service_transport_error(response.outcome);
  if (response.status >= 300 && response.status <= 399) return Error::InvalidReply;
  if (response.status < 100 || response.status > 999) return Error::InvalidReply;

  ScopedReply reply;
  reply.status = static_cast<std::uint16_t>(response.status);
  if (auto value = response.header("content-range"); value && plain_header_value(*value)) {
    reply.content_range = std::string(*value);
  }
  reply.body.assign(response.body.begin(), response.body.end());
  wipe(response.body);

  const bool success = reply.status >= 200 && reply.status <= 299;
  if (range && success && !matches_range(reply, *range)) return Error::InvalidReply;
  return reply;
}

}  // namespace native_auth
