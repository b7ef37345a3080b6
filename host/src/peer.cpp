#include "host/peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "host/files.h"

namespace host {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPause = 1ms;
constexpr auto kLongestPause = 32ms;
constexpr timeval kDiagTimeout{1, 0};

// What the socket diagnostics say about one end of a connection.
struct End {
  bool found = false;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;  // 0 while no process has accepted it
};

// The socket diagnostics channel, open for the whole wait.
class Diag {
 public:
  Diag() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ && ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &kDiagTimeout, sizeof kDiagTimeout) != 0) fd_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(fd_); }

  // The TCP socket whose local end is `local` and whose remote end is
  // `remote`, looked up exactly; nothing when the channel fails.
  std::optional<End> find(const sockaddr_in& local, const sockaddr_in& remote) {
    struct {
      nlmsghdr head;
      inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.head.nlmsg_seq = ++seq_;
    ask.req.sdiag_family = AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0U;
    ask.req.id.idiag_sport = local.sin_port;
    ask.req.id.idiag_dport = remote.sin_port;
    ask.req.id.idiag_src[0] = local.sin_addr.s_addr;
    ask.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
    ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
      sent = ::sendto(fd_.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof ask)) return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      int left = static_cast<int>(n);
      for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
        if (msg->nlmsg_seq != seq_) continue;  // an answer to an earlier, abandoned question
        if (msg->nlmsg_type == NLMSG_ERROR) {
          if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
          const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(msg));
          if (error->error == -ENOENT) return End{};
          return std::nullopt;
        }
        if (msg->nlmsg_type != SOCK_DIAG_BY_FAMILY || msg->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          return std::nullopt;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(msg));
        // Without an exact match the kernel falls back to the listener on
        // the port; only the connection itself counts.
        if (found->idiag_state == TCP_LISTEN || !same(*found, local, remote)) return End{};
        return End{true, found->idiag_uid, found->idiag_inode};
      }
    }
  }

 private:
  // Whether the diagnostics describe the socket from `local` to `remote`:
  // an IPv4 socket, or an IPv6 one (of a listener that takes IPv4 too)
  // whose addresses are the IPv4-mapped forms.
  static bool same(const inet_diag_msg& found, const sockaddr_in& local, const sockaddr_in& remote) {
    if (found.id.idiag_sport != local.sin_port || found.id.idiag_dport != remote.sin_port) return false;
    const auto address = [&](const __be32 (&words)[4], in_addr_t want) {
      if (found.idiag_family == AF_INET) return words[0] == want;
      return found.idiag_family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
             words[3] == want;
    };
    return address(found.id.idiag_src, local.sin_addr.s_addr) && address(found.id.idiag_dst, remote.sin_addr.s_addr);
  }

  UniqueFd fd_;
  std::uint32_t seq_ = 0;
};

// Whether `pid` holds the socket `inode` open; nothing when its descriptors
// cannot be listed (no such process included).
std::optional<bool> holds(const std::filesystem::path& proc, pid_t pid, std::uint64_t inode) {
  const std::filesystem::path folder = proc / std::to_string(pid) / "fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  bool held = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == want) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

}  // namespace

ServerCheck await_loopback_server(int socket, std::uint32_t uid, pid_t pid,
                                  std::chrono::steady_clock::time_point deadline, const std::filesystem::path& proc) {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t local_len = sizeof local;
  socklen_t remote_len = sizeof remote;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0 || local.sin_family != AF_INET ||
      remote.sin_family != AF_INET || local_len != sizeof local || remote_len != sizeof remote) {
    return ServerCheck::unreadable;
  }
  // A connection to a port no one listens on can meet itself (both ends
  // share the port); no server will ever accept it.
  if (local.sin_port == remote.sin_port && local.sin_addr.s_addr == remote.sin_addr.s_addr) {
    return ServerCheck::not_accepted;
  }
  Diag diag;
  if (!diag) return ServerCheck::unreadable;

  ServerCheck seen = ServerCheck::not_accepted;
  auto pause = std::chrono::steady_clock::duration(kFirstPause);
  for (;;) {
    const std::optional<End> end = diag.find(remote, local);
    if (!end) return ServerCheck::unreadable;
    if (end->found && end->inode != 0) {
      if (end->uid != uid) return ServerCheck::other_user;
      const std::optional<bool> held = pid > 0 ? holds(proc, pid, end->inode) : std::nullopt;
      if (!held) return ServerCheck::other_process;
      if (*held) return ServerCheck::trusted;
      seen = ServerCheck::other_process;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return seen;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestPause);
  }
}

}  // namespace host
