// Who holds the far end of a loopback connection: before a secret is sent to
// a local peer, the server's socket of that very connection must belong to
// the expected user and be held open by the expected process; and when that
// process started, so that a process that was merely given the same pid
// later is not taken for it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace host {

enum class ServerCheck : std::uint8_t {
  trusted,        // the server end is the user's and held open by the process
  not_accepted,   // the server end was not accepted: it waits in a listener's queue, or is gone
  other_user,     // a socket of another user accepted the connection
  other_process,  // a socket that the process does not hold accepted the connection
  unreadable,     // the socket or the kernel's socket diagnostics could not be read, or do not show
                  // this connection's own end (so the server end cannot be told from an absent one)
};

// What the socket diagnostics say about one end of a TCP connection.
struct SocketEnd {
  bool found = false;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;  // 0 while no process has accepted it
};

// One lookup of the TCP socket whose local end is `local` and whose remote
// end is `remote`, answered by `deadline`: nothing when the diagnostics
// cannot be read, `found` false when no such socket is known.
using SocketLookup = std::function<std::optional<SocketEnd>(
    const sockaddr_in& local, const sockaddr_in& remote, std::chrono::steady_clock::time_point deadline)>;

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG) as a lookup: exactly
// the connection asked for, never the listener that the kernel offers in its
// place; nothing when the diagnostics cannot be opened.
std::optional<SocketLookup> kernel_socket_lookup();

// Checks the server end of `socket`, a connected IPv4 TCP socket of this
// process: the kernel's socket diagnostics (NETLINK_SOCK_DIAG) look up
// exactly this connection from the other side (local and remote address and
// port swapped) and give its owner and inode; the descriptors of `pid` under
// `proc`/<pid>/fd show whether that process holds it. This connection's own
// end is looked up first: where the diagnostics do not show it (a kernel
// without TCP diagnostics answers every lookup with "not found"), a missing
// server end would mean nothing, so that gives `unreadable` at once and a
// line on standard error says why. A connection that no one has accept()ed
// yet has no inode and belongs to no process, so this polls with a short
// back-off until the server end is held by `pid` or `deadline` passes
// (checking at least once); each answer of the diagnostics is awaited until
// `deadline` too. A socket not found among the descriptors of `pid` gives
// `other_process` only at the deadline, since an accepting process installs
// its descriptor just after the socket gets its inode; a `pid` whose
// descriptors cannot be listed, `other_user` and `unreadable` end the wait at
// once.
ServerCheck await_loopback_server(int socket, std::uint32_t uid, pid_t pid,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::filesystem::path& proc = "/proc");

// The same with the lookups made by `lookup` instead of the kernel.
ServerCheck await_loopback_server(int socket, std::uint32_t uid, pid_t pid,
                                  std::chrono::steady_clock::time_point deadline, const SocketLookup& lookup,
                                  const std::filesystem::path& proc = "/proc");

// When the process `pid` started, on the wall clock: its start in clock
// ticks after boot (/proc/<pid>/stat) placed against the wall clock now, so
// it is as exact as one clock tick (10 ms) and as a wall clock that did not
// jump since. Nothing when there is no such process or its start cannot be
// read. A process that was given the pid later started later.
std::optional<std::chrono::system_clock::time_point> process_start(pid_t pid);

}  // namespace host
