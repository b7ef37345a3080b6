// The editor bridge's records from outside. The first input byte's lowest
// bit chooses what the rest is:
//   0: an editor's discovery record, read by `parse_record` and checked with
//      `valid_for` for each editor;
//   1: the bytes an editor sends back on a bridge connection, written into a
//      socket pair and read by `read_frame` and by `read_frame_with_stop`.
//
// - A record over the size limit never reads; a record that is valid for an
//   app names that app, one of the three editors, version 1, a pid, a port,
//   an absolute executable, identifiers of 1 to 160 bytes without a control
//   character and a 64-byte token.
// - A reply line reads only when a newline ends it within 65,536 bytes; the
//   stop-flag reader takes every whole line that the plain reader takes, and
//   whatever it takes the plain reader reads the same. A set stop flag ends
//   the read before anything is read.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "native_auth/action.h"
#include "native_auth/bridge_client.h"
#include "native_auth/bridge_record.h"

namespace {

using namespace native_auth::local_action;
using native_auth::Error;

bool id_rule(std::string_view s) { return !s.empty() && s.size() <= 160 && fuzz::no_controls(s); }

void check_record(std::string_view bytes) {
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const std::optional<Record> record = parse_record(raw);
  if (!record) return;
  FUZZ_EXPECT(bytes.size() <= kRecordLimit);
  for (std::string_view app : {"film", "photo", "vector", "light", "", "Photo"}) {
    if (!record->valid_for(app)) continue;
    FUZZ_EXPECT(record->app == app && bridge_app(app));
    FUZZ_EXPECT(record->protocol_version == 1 && record->pid != 0 && record->port != 0);
    FUZZ_EXPECT(!record->executable.empty() && record->executable.front() == '/');
    FUZZ_EXPECT(id_rule(record->peer_instance) && id_rule(record->account_id) && id_rule(record->device_id));
    FUZZ_EXPECT(record->token.view().size() == 64);
  }
}

// A connected pair whose reading end sees `bytes` and then the end of the
// stream.
struct Pair {
  int read_end = -1;
  int write_end = -1;
  explicit Pair(std::string_view bytes) {
    int fds[2];
    FUZZ_EXPECT(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    read_end = fds[0];
    write_end = fds[1];
    const int buffer = 1 << 20;
    ::setsockopt(write_end, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(read_end, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    while (!bytes.empty()) {
      const ssize_t n = ::send(write_end, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      FUZZ_EXPECT(n > 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(write_end, SHUT_WR);
  }
  ~Pair() {
    ::close(read_end);
    ::close(write_end);
  }
};

bool same(const WireReply& a, const WireReply& b) {
  return a.protocol_version == b.protocol_version && a.request_id == b.request_id &&
         a.peer_instance == b.peer_instance && a.account_id == b.account_id && a.device_id == b.device_id &&
         a.app_version == b.app_version && a.lease_id == b.lease_id && a.active_document == b.active_document &&
         a.context == b.context && a.result == b.result;
}

void check_reply(std::string_view bytes) {
  // Replies longer than a frame only show the size checks; keep the socket
  // buffers small.
  if (bytes.size() > kMaxFrame + 4096) return;
  const std::size_t newline = bytes.find('\n');

  native_auth::Result<WireReply> plain = [&] {
    Pair pair(bytes);
    return read_frame(pair.read_end);
  }();
  if (plain) {
    FUZZ_EXPECT(newline != std::string_view::npos && newline > 0 && newline < kMaxFrame);
    // The reply's parts are within what the client's checks can take.
    (void)valid_doc(plain->active_document);
    (void)native_auth::scoped::action::json_size(plain->result, kMaxResult);
  } else {
    FUZZ_EXPECT(plain.error() == Error::InvalidRequest);
  }

  const std::atomic<bool> stop{false};
  native_auth::Result<WireReply> stopping = [&] {
    Pair pair(bytes);
    return read_frame_with_stop(pair.read_end, stop);
  }();
  const bool one_line = newline != std::string_view::npos && newline + 1 == bytes.size();
  if (stopping) {
    FUZZ_EXPECT(plain.ok() && same(*stopping, *plain));
  } else {
    FUZZ_EXPECT(stopping.error() == Error::InvalidRequest || stopping.error() == Error::Unavailable);
    // A whole line that the plain reader takes is taken here as well.
    FUZZ_EXPECT(!(one_line && plain.ok()));
  }
  // A set flag ends the read before anything is read.
  const std::atomic<bool> stopped{true};
  Pair pair(bytes);
  const native_auth::Result<WireReply> cancelled = read_frame_with_stop(pair.read_end, stopped);
  FUZZ_EXPECT(!cancelled && cancelled.error() == Error::Cancelled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const std::uint8_t mode = in.byte();
  if ((mode & 1) == 0) {
    check_record(in.rest());
  } else {
    check_reply(in.rest());
  }
  return 0;
}
