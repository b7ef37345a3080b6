// Who listens on a loopback port: before a secret is sent to a local peer,
// the listening socket that would take the connection must belong to the
// expected user and be held open by the expected process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace host {

enum class ListenerCheck : std::uint8_t {
  trusted,        // every listener for the port is the user's and held by the process
  none,           // nothing listens on the port
  other_user,     // a listener belongs to another user
  other_process,  // a listener is not held open by the process
  unreadable,     // the system's socket or process tables could not be read
};

// Examines every TCP socket in the listening state that accepts connections
// to 127.0.0.1 on `port`: IPv4 sockets bound to 127.0.0.1 or to the any
// address, IPv6 sockets bound to the any address or to ::ffff:127.0.0.1
// (/proc/net/tcp and /proc/net/tcp6 give their owners and inodes; the
// descriptors of `pid` under /proc/<pid>/fd show which it holds). `proc` is
// the root of the process file system.
ListenerCheck check_loopback_listener(std::uint16_t port, std::uint32_t uid, pid_t pid,
                                      const std::filesystem::path& proc = "/proc");

}  // namespace host
