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
// ticks after boot (/proc/<pid>/stat, whole ticks of 1/CLK_TCK, 10 ms,
// rounded down by the kernel) placed against the wall clock of now. Never
// later than the true start on that clock: the placement errs early too (by
// the moment between its two clock reads). Nothing when there is no such
// process or its start cannot be read. A process that was given the pid
// later started later.
std::optional<std::chrono::system_clock::time_point> process_start(pid_t pid);

// How far a file's modification time can be behind the moment the file was
// written: the kernel stamps files from its coarse clock, which stands at
// its last timer tick, so one tick of that clock
// (clock_getres(CLOCK_REALTIME_COARSE), read at each call). Nothing when the
// resolution cannot be read. (A fine-grained stamp, which newer kernels give
// a file whose times were just looked at, lies between the coarse clock and
// now. A tick whose interrupt is handled late holds the coarse clock back
// that much longer, normally microseconds; a file system that keeps coarser
// times, such as whole seconds, cuts them further down. Either can make a
// writer that started just before it wrote look born after its file's time
// and this lag.)
std::optional<std::chrono::nanoseconds> file_time_lag();

// Whether a process that `started` (as process_start places it) can be the
// one that wrote a file whose modification time is `written`, a file time
// being up to `lag` (file_time_lag) behind its writing: true when `started`
// is no later than `written` + `lag`. That is exactly as loose as the two
// clocks need. The writer started no later than it wrote, and its start as
// placed is rounded down, never later than the true one: it needs no slack
// of its own. The file's time is up to one coarse tick earlier than the
// writing: that tick is the slack. With less, a writer that started just
// before it wrote could be refused (its start up to a tick after its file's
// time); with more, a process could pass that was born later than any
// writer of the file can have been.
bool can_have_written(std::chrono::system_clock::time_point started, std::chrono::system_clock::time_point written,
                      std::chrono::nanoseconds lag);

}  // namespace host
