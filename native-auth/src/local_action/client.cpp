// The editor bridge client: connection checks, admission and one exchange.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "host/crypto.h"
#include "host/files.h"
#include "host/peer.h"
#include "host/secure.h"
#include "native_auth/bridge_client.h"
#include "native_auth/bridge_files.h"

namespace native_auth::local_action {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = 2s;
constexpr timeval kSendTimeout{2, 0};
constexpr timeval kReceiveTimeout{7, 0};
constexpr std::size_t kRequestIdBytes = 32;

// The path with every link resolved; nothing when it cannot be resolved.
std::optional<std::string> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// Reads and parses the record at `path` (and when it was written, into
// `written` when given); the raw bytes are wiped on every path.
Result<Record> load_record(const std::string& path, std::chrono::system_clock::time_point* written = nullptr) {
  Result<SecureBytes> bytes = local_action_fs::read(path, written);
  if (!bytes) return bytes.error();
  std::optional<Record> record = parse_record(*bytes);
  wipe(*bytes);
  if (!record) return Error::InvalidReply;
  return std::move(*record);
}

// The token may go only to the editor's own process: the server end of this
// very connection must be a socket of this user, accepted and held open by
// the record's process, and that process must be one that can have written
// the record: its start, rounded down to the clock tick that /proc gives,
// no later than the record's time (`written`) plus one tick of the coarse
// clock that file times come from (host::can_have_written says why exactly
// that much).
//
// So a window remains for a process that was given the editor's pid after
// the editor ended and holds its port: born no later than one coarse tick
// after the record's time, it passes; born up to one clock tick (10 ms)
// later still, it may, as its start is rounded down by up to that much.
// The check cannot tell such a process from the editor. A pid comes round
// only after the whole pid range did, unless it is chosen (clone3 with
// set_tid, or ns_last_pid); choosing one takes CAP_SYS_ADMIN or
// CAP_CHECKPOINT_RESTORE over this pid namespace, in a process of this user
// (the socket's owner is checked): privileges that can already read this
// user's keyring.
//
// The start is placed on the wall clock as it stands at this check, the
// record's time is that of its writing. A step of the wall clock in between
// moves the one against the other: a step forwards makes the editor look
// born after its record, and it is refused until it writes the record
// again; a step backwards passes a process born up to the step later.
//
// The editor has until `deadline` to accept; nothing is written meanwhile.
// Not accepted in time: Error::Unavailable; accepted by anyone else, by a
// process that cannot have written the record, or not checkable:
// Error::Untrusted.
Status check_server(int socket, const Record& record, std::chrono::system_clock::time_point written,
                    Clock::time_point deadline) {
  const std::optional<std::uint32_t> uid = local_action_fs::uid();
  if (!uid) return Error::Untrusted;
  const auto pid = static_cast<pid_t>(record.pid);
  switch (host::await_loopback_server(socket, *uid, pid, deadline)) {
    case host::ServerCheck::trusted:
      break;
    case host::ServerCheck::not_accepted:
      return Error::Unavailable;
    default:
      return Error::Untrusted;
  }
  // The start is read after the check above: a process found under the pid
  // now holds the connection, or was born after the check, later still than
  // the one that held it.
  const std::optional<std::chrono::system_clock::time_point> started = host::process_start(pid);
  const std::optional<std::chrono::nanoseconds> lag = host::file_time_lag();
  if (!started || !lag || !host::can_have_written(*started, written, *lag)) return Error::Untrusted;
  return {};
}

// A connection to 127.0.0.1 on `port`, made by `deadline`.
Result<host::UniqueFd> connect_loopback(std::uint16_t port, Clock::time_point deadline) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Error::Unavailable;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Error::Unavailable;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return Error::Unavailable;
      pollfd p{fd.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Error::Unavailable;
      break;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return Error::Unavailable;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Error::Unavailable;
  return fd;
}

bool set(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

}  // namespace

Result<BridgeClient> BridgeClient::connect(std::string_view app, const std::string& expected_executable,
                                           std::shared_ptr<SessionMonitor> monitor) {
  Result<std::string> folder = prepare_bridge_folder();
  if (!folder) return folder.error();
  if (!bridge_app(app)) return Error::Unsupported;
  const std::string path = *folder + "/" + std::string(app) + ".json";
  Result<Record> record = load_record(path);
  if (!record) return record.error();

  const std::optional<std::string> expected = canonical(expected_executable);
  if (!expected) return Error::Untrusted;
  if (!monitor) return Error::Unauthorized;
  const MonitorStatus status = monitor->status();
  if (!status.account) return Error::Unauthorized;
  const std::uint64_t admission = monitor->admissions().load();
  if (!record->valid_for(app) || !monitor->authorized() || record->account_id != status.account->id) {
    return Error::Untrusted;
  }
  Result<std::string> device = device_id();
  if (!device) return device.error();
  if (record->device_id != *device) return Error::Untrusted;
  if (canonical(record->executable) != expected) return Error::Untrusted;

  BridgeClient client;
  client.record_ = std::move(*record);
  client.path_ = path;
  client.monitor_ = std::move(monitor);
  client.admission_ = admission;
  client.executable_ = *expected;
  return client;
}

Status BridgeClient::admit() const {
  Result<std::chrono::system_clock::time_point> written = recheck();
  if (!written) return written.error();
  return {};
}

Result<std::chrono::system_clock::time_point> BridgeClient::recheck() const {
  if (!monitor_ || monitor_->admissions().load() != admission_ || !monitor_->authorized()) return Error::Unauthorized;
  const MonitorStatus status = monitor_->status();
  if (!status.account || status.account->id != record_.account_id) return Error::Unauthorized;

  std::chrono::system_clock::time_point written;
  Result<Record> now = load_record(path_, &written);
  if (!now) return now.error();
  const bool same = now->valid_for(record_.app) && now->peer_instance == record_.peer_instance &&
                    now->pid == record_.pid && now->port == record_.port && now->account_id == record_.account_id &&
                    now->device_id == record_.device_id &&
                    host::equal_constant_time(now->token.view(), record_.token.view());
  if (!same || canonical(now->executable) != executable_) return Error::Untrusted;
  return written;
}

Result<BridgeReply> BridgeClient::turn(bool execute, std::optional<ActiveDocument> document,
                                       std::optional<ToolCall> call, const std::atomic<bool>* stop) {
  if (set(stop)) return Error::Cancelled;
  Result<std::chrono::system_clock::time_point> written = recheck();
  if (!written) return written.error();
  if (set(stop)) return Error::Cancelled;

  std::array<std::uint8_t, kRequestIdBytes> nonce{};
  if (::getentropy(nonce.data(), nonce.size()) != 0) return Error::Unavailable;
  WireRequest request;
  request.execute = execute;
  request.request_id = host::crypto::to_hex(nonce);
  request.peer_instance = record_.peer_instance;
  request.account_id = record_.account_id;
  request.device_id = record_.device_id;
  request.token = record_.token;
  request.lease_id = execute ? lease_ : std::string();
  request.active_document = std::move(document);
  request.call = std::move(call);

  const bool well_formed =
      execute ? small_id(request.lease_id) && request.active_document && valid_doc(*request.active_document) &&
                    request.call && allowed(*request.call)
              : !request.active_document && !request.call;
  if (!well_formed) return Error::InvalidRequest;

  // The connection is made, and accepted by the editor, within 2 s; the
  // token is written only once the editor's process, the one that wrote the
  // record, holds its end.
  const Clock::time_point deadline = Clock::now() + kConnectTimeout;
  Result<host::UniqueFd> socket = connect_loopback(record_.port, deadline);
  if (!socket) return socket.error();
  if (Status s = check_server(socket->get(), record_, *written, deadline); !s) return s.error();
  const int fd = socket->get();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof kReceiveTimeout) != 0) {
    return Error::Unavailable;
  }
  if (set(stop)) return Error::Cancelled;
  if (Status s = write_frame(fd, request); !s) return s.error();
  Result<WireReply> reply = stop != nullptr ? read_frame_with_stop(fd, *stop) : read_frame(fd);
  socket->reset();
  if (!reply) return reply.error();
  if (Status s = admit(); !s) return s.error();

  const WireReply& r = *reply;
  const bool answers = r.protocol_version == 1 && r.request_id == request.request_id &&
                       r.peer_instance == record_.peer_instance && r.account_id == record_.account_id &&
                       r.device_id == record_.device_id && valid_doc(r.active_document) && small_id(r.lease_id) &&
                       (!execute || r.lease_id == request.lease_id) && !r.app_version.empty() &&
                       r.app_version.size() <= kMaxAppVersion && scoped::action::json_size(r.result, kMaxResult);
  if (!answers) return Error::InvalidReply;

  lease_ = r.lease_id;
  return BridgeReply{r.app_version, r.peer_instance, r.active_document, r.context, r.result};
}

Result<BridgeReply> BridgeClient::execute_with_stop(const ToolCall& call, const ActiveDocument& document,
                                                    const std::atomic<bool>& stop) {
  return turn(true, document, call, &stop);
}

}  // namespace native_auth::local_action
