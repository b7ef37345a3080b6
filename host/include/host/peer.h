// Who holds the far end of a loopback connection: before a secret is sent to
// a local peer, the server's socket of that very connection must belong to
// the expected user and be held open by the expected process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace host {

enum class ServerCheck : std::uint8_t {
  trusted,        // the server end is the user's and held open by the process
  not_accepted,   // the server end was not accepted: it waits in a listener's queue, or is gone
  other_user,     // a socket of another user accepted the connection
  other_process,  // a socket that the process does not hold accepted the connection
  unreadable,     // the socket or the kernel's socket diagnostics could not be read
};

// Checks the server end of `socket`, a connected IPv4 TCP socket of this
// process: the kernel's socket diagnostics (NETLINK_SOCK_DIAG) look up
// exactly this connection from the other side (local and remote address and
// port swapped) and give its owner and inode; the descriptors of `pid` under
// `proc`/<pid>/fd show whether that process holds it. A connection that no
// one has accept()ed yet has no inode and belongs to no process, so this
// polls with a short back-off until the server end is held by `pid` or
// `deadline` passes (checking at least once). A socket not found among the
// descriptors of `pid` gives `other_process` only at the deadline, since an
// accepting process installs its descriptor just after the socket gets its
// inode; a `pid` whose descriptors cannot be listed, `other_user` and
// `unreadable` end the wait at once.
ServerCheck await_loopback_server(int socket, std::uint32_t uid, pid_t pid,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::filesystem::path& proc = "/proc");

}  // namespace host
