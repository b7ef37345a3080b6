// The line framing of the editor bridge and the request and reply checks.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "host/json.h"
#include "host/secure.h"
#include "native_auth/bridge_client.h"

namespace native_auth::local_action {
namespace {

namespace action = scoped::action;

// Sends one JSON request as a single line over a socket and reads one JSON reply line back.
// write_frame builds the whole object, ends it with a newline and pushes it out in as many sends
// as it takes. Both readers gather bytes up to that newline and hand the line to parse_reply;
// read_frame waits as the socket is set up to wait, while read_frame_with_stop wakes at short
// intervals to look at a stop flag and a deadline. Frame buffers are wiped on success and failure
// alike, since a request carries the token.
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kStopChunk = 4096;
constexpr auto kStopPoll = std::chrono::milliseconds(40);
constexpr auto kReplyDeadline = std::chrono::seconds(7);

// Checks the shape only: a missing field or a wrong type gives nothing. The protocol version and
// the ids are handed on as read and are not compared with the request here.
std::optional<WireReply> parse_reply(std::string_view line) {
  const host::json::Limits limits{.max_bytes = kMaxFrame, .max_depth = action::kRefusedDepth - 1};
  const std::optional<Json> value = host::json::parse(line, limits);
  if (!value) return std::nullopt;
  WireReply reply;
  const bool ok = host::json::Fields(*value)
                      .get("protocolVersion", reply.protocol_version)
                      .get("requestId", reply.request_id)
                      .get("peerInstance", reply.peer_instance)
                      .get("accountId", reply.account_id)
                      .get("deviceId", reply.device_id)
                      .get("appVersion", reply.app_version)
                      .get("leaseId", reply.lease_id)
                      .get("activeDocument", reply.active_document, ActiveDocument::read)
                      .get("context", reply.context, Context::read)
                      .get("result", reply.result)
                      .ok();
  if (!ok) return std::nullopt;
  return reply;
}

// An expired SO_RCVTIMEO shows up as one of these two codes, which may or may not be the same
// number on a platform.
bool timed_out(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool valid_doc(const ActiveDocument& document) {
  return small_id(document.id) && action::counter(document.epoch) && action::counter(document.revision);
}

// The arguments must be a JSON object, so an array or a bare string is refused even when it is
// small. write_frame does not run this check itself.
bool allowed(const ToolCall& call) {
  return small_id(call.id) && action::tool_name(call.name) && call.arguments.is_object() &&
         action::json_size(call.arguments, kMaxArguments);
}

Status write_frame(int socket, const WireRequest& request) {
  host::json::Writer w;
  w.begin_object()
      .key("protocolVersion").uint(1)
      .key("method").text(request.execute ? "execute" : "context")
      .key("requestId").text(request.request_id)
      .key("peerInstance").text(request.peer_instance)
      .key("accountId").text(request.account_id)
      .key("deviceId").text(request.device_id)
      .key("token").text(request.token.view())
      .key("leaseId").text(request.lease_id)
      .key("activeDocument");
  // The key is written either way, with null for no document, so the request has the same set of
  // keys in each case. The call below follows the same rule.
  if (request.active_document) {
    action::write(w, *request.active_document);
  } else {
    w.null();
  }
  w.key("call");
  if (request.call) {
    action::write(w, *request.call);
  } else {
    w.null();
  }
  w.end_object();
  // The writer's buffers are wiping allocations: whatever they held is
  // overwritten when they grow or are released.
  std::optional<SecureString> frame = w.take();
  if (!frame) return Error::InvalidRequest;
  // The limit is measured before the newline is added.
  if (frame->size() > kMaxFrame) {
    wipe(*frame);
    return Error::InvalidRequest;
  }
  frame->push_back('\n');
  std::string_view rest = host::view(*frame);
  Status sent;
  while (!rest.empty()) {
    // A send may take only part of the frame, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a closed peer into an error return; without it SIGPIPE could end the process.
    const ssize_t n = ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sent = Error::Unavailable;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  wipe(*frame);
  return sent;
}

Result<WireReply> read_frame(int socket) {
  SecureString line;
  line.reserve(kReadChunk);
  // One byte over the longest line, so that a longer one is seen as such.
  constexpr std::size_t kReadLimit = kMaxFrame + 1;
  char chunk[kReadChunk];
  std::optional<Error> failed;
  while (line.size() < kReadLimit) {
    // Near the limit the request shrinks, so the line never grows past kReadLimit.
    const std::size_t want = std::min(sizeof chunk, kReadLimit - line.size());
    const ssize_t n = ::recv(socket, chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = Error::Unavailable;
      break;
    }
    if (n == 0) break;
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    const auto newline = got.find('\n');
    // The newline is kept, as its presence at the end is what later tells a complete line from one
    // cut off by a closed connection. Bytes after it in the same chunk are dropped.
    line.append(got.substr(0, newline == std::string_view::npos ? got.size() : newline + 1));
    if (newline != std::string_view::npos) break;
  }
  host::wipe_bytes(chunk, sizeof chunk);
  std::optional<WireReply> reply;
  if (!failed) {
    if (line.empty() || line.size() > kMaxFrame || line.back() != '\n') {
      failed = Error::InvalidRequest;
    } else if (!(reply = parse_reply(host::view(line)))) {
      failed = Error::InvalidRequest;
    }
  }
  wipe(line);
  if (failed) return *failed;
  return std::move(*reply);
}

Result<WireReply> read_frame_with_stop(int socket, const std::atomic<bool>& stop) {
  // One deadline covers the whole reply, so a peer that sends a byte at a time cannot stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  // 40 ms becomes {0, 40000}. The seconds part is fixed at zero, so kStopPoll has to stay below
  // one second. The timeout remains set on the socket after the return.
  const timeval poll_every{0, static_cast<suseconds_t>(std::chrono::microseconds(kStopPoll).count())};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &poll_every, sizeof poll_every) != 0) return Error::Unavailable;
  if (stop.load()) return Error::Cancelled;

  SecureString bytes;
  std::optional<WireReply> reply;
  std::optional<Error> failed;
  char chunk[kStopChunk];
  while (!reply && !failed) {
    if (std::chrono::steady_clock::now() >= deadline) {
      failed = Error::Unavailable;
      break;
    }
    host::wipe_bytes(chunk, sizeof chunk);
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (timed_out(errno) || errno == EINTR) {
        // An expired poll is no failure: the loop goes round again and ends only on the stop flag
        // or the deadline.
        if (stop.load()) failed = Error::Cancelled;
        continue;
      }
      failed = Error::Unavailable;
      break;
    }
    if (n == 0) {
      failed = Error::Unavailable;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxFrame) {
      failed = Error::InvalidRequest;
      break;
    }
    const auto newline = bytes.find('\n');
    if (newline == SecureString::npos) {
      if (stop.load()) failed = Error::Cancelled;
      continue;
    }
    // The newline must be the last byte received. Unlike read_frame, this reader refuses a line
    // followed by more data.
    if (newline != bytes.size() - 1) {
      failed = Error::InvalidRequest;
    } else if (stop.load()) {
      failed = Error::Cancelled;
    } else if (!(reply = parse_reply(host::view(bytes)))) {
      failed = Error::InvalidRequest;
    }
  }
  host::wipe_bytes(chunk, sizeof chunk);
  wipe(bytes);
  if (failed) return *failed;
  return std::move(*reply);
}

}  // namespace native_auth::local_action
