// The editor bridge client: drives a running editor (Film, Photo or Vector)
// of the signed-in employee over 127.0.0.1. Each exchange is one compact JSON
// line each way over a fresh connection: a "context" exchange asks for the
// editor's document, context and a lease; an "execute" exchange runs one tool
// call on that document under the lease. Before and after every exchange the
// session and the editor's discovery record are checked again. Before the
// first byte of a request (it carries the token) is written, the server end
// of that very connection must be a socket of this user, accepted and held
// open by the record's process: the kernel's socket diagnostics look the
// connection up by its addresses and ports and give the socket's owner and
// inode, which must be among /proc/<pid>/fd of the record's pid. That
// process must be the editor that wrote the record, not one that was given
// its pid after it ended: it started no later than the record file was last
// written. The editor has the rest of the 2 s connect deadline to accept; a
// connection still unaccepted then gives Error::Unavailable, one accepted by
// any other process, or one that cannot be checked, Error::Untrusted, and in
// both cases nothing is sent. Listening sockets of others on the port do not
// matter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/action.h"
#include "native_auth/bridge_record.h"
#include "native_auth/error.h"
#include "native_auth/monitor.h"

namespace native_auth::local_action {

using scoped::action::ActiveDocument;
using scoped::action::Context;
using scoped::action::Json;
using scoped::action::ToolCall;

// Limits of the exchange, in bytes.
inline constexpr std::size_t kMaxFrame = 65536;     // a request's JSON; a reply line with its newline
inline constexpr std::size_t kMaxResult = 32768;    // a reply's result, as compact JSON
inline constexpr std::size_t kMaxArguments = 8192;  // a call's arguments, as compact JSON
inline constexpr std::size_t kMaxAppVersion = 32;

// One request line.
struct WireRequest {
  bool execute = false;  // "execute", else "context"
  std::string request_id;
  std::string peer_instance;
  std::string account_id;
  std::string device_id;
  Secret token;
  std::string lease_id;
  std::optional<ActiveDocument> active_document;
  std::optional<ToolCall> call;
};

// One reply line, read strictly: exactly these ten members.
struct WireReply {
  std::uint8_t protocol_version = 0;
  std::string request_id;
  std::string peer_instance;
  std::string account_id;
  std::string device_id;
  std::string app_version;
  std::string lease_id;
  ActiveDocument active_document;
  Context context;
  Json result;
};

// What a successful exchange gives the caller.
struct BridgeReply {
  std::string app_version;
  std::string peer_instance;
  ActiveDocument active_document;
  Context context;
  Json result;
};

// The document check: `id` a small identifier, `epoch` and `revision` 1 to
// 20 digits that fit 64 bits.
bool valid_doc(const ActiveDocument& document);

// The tool-call check of the bridge: `id` 1 to 160 bytes without a control
// character, one of the three tool names, `arguments` an object of at most
// 8,192 bytes of compact JSON.
bool allowed(const ToolCall& call);

// Sends the request as one compact JSON line (MSG_NOSIGNAL, partial and
// interrupted sends continued). Error::InvalidRequest for a request that
// cannot be written or whose JSON is over 65,536 bytes (nothing is sent);
// Error::Unavailable when sending fails or times out. The buffer is wiped.
Status write_frame(int socket, const WireRequest& request);

// Reads up to the first newline (bytes after it are not looked at), waiting
// at most the socket's receive timeout per read. Error::Unavailable for a
// failed or timed-out read; Error::InvalidRequest for a line that is empty,
// over 65,536 bytes with its newline, ends before its newline, or does not
// read as a reply. The buffer is wiped.
Result<WireReply> read_frame(int socket);

// The same with a stop flag, checked about every 40 ms: Error::Cancelled
// once it is set; the whole reply must come within 7 s and must be exactly
// one line (Error::InvalidRequest otherwise); a connection closed before
// the reply is Error::Unavailable.
Result<WireReply> read_frame_with_stop(int socket, const std::atomic<bool>& stop);

class BridgeClient {
 public:
  // Checks the editor's record for `app` ("film", "photo" or "vector")
  // against the session of `monitor`, this device and the expected
  // executable (compared by canonical path). Opens no connection.
  static Result<BridgeClient> connect(std::string_view app, const std::string& expected_executable,
                                      std::shared_ptr<SessionMonitor> monitor);

  // The session is still the one of the connection (Error::Unauthorized
  // otherwise) and the record is still the same editor run with the same
  // token and executable (Error::Untrusted otherwise).
  Status admit() const;

  // One exchange: a context exchange without document and call, or an
  // execute exchange with both under the current lease. `stop` (may be
  // null) ends it with Error::Cancelled. On success the lease becomes the
  // reply's.
  Result<BridgeReply> turn(bool execute, std::optional<ActiveDocument> document, std::optional<ToolCall> call,
                           const std::atomic<bool>* stop);

  // An execute exchange with copies of the call and the document.
  Result<BridgeReply> execute_with_stop(const ToolCall& call, const ActiveDocument& document,
                                        const std::atomic<bool>& stop);

  const Record& record() const { return record_; }
  const std::string& path() const { return path_; }
  std::uint64_t admission() const { return admission_; }
  const std::string& lease() const { return lease_; }
  const std::string& executable() const { return executable_; }

 private:
  BridgeClient() = default;

  // `admit`, giving the time the record file was last written.
  Result<std::chrono::system_clock::time_point> recheck() const;

  Record record_;
  std::string path_;
  std::shared_ptr<SessionMonitor> monitor_;
  std::uint64_t admission_ = 0;
  std::string lease_;
  std::string executable_;
};

}  // namespace native_auth::local_action
