#include "host/peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "host/files.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstPause = 1ms;
constexpr auto kLongestPause = 32ms;
// The shortest wait for an answer of the diagnostics, also past the
// deadline: the kernel answers before the question's send returns, so the
// answer is there already.
constexpr auto kShortestAnswerWait = 1ms;

// The socket diagnostics channel, open for the whole wait.
class Diag {
 public:
  Diag() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  explicit operator bool() const { return static_cast<bool>(fd_); }

  // The TCP socket whose local end is `local` and whose remote end is
  // `remote`, looked up exactly, its answer awaited until `deadline`;
  // nothing when the channel fails.
  std::optional<SocketEnd> find(const sockaddr_in& local, const sockaddr_in& remote, Clock::time_point deadline) {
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
    if (!await_until(deadline)) return std::nullopt;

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
          if (error->error == -ENOENT) return SocketEnd{};
          return std::nullopt;
        }
        if (msg->nlmsg_type != SOCK_DIAG_BY_FAMILY || msg->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
          return std::nullopt;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(msg));
        // Without an exact match the kernel falls back to the listener on
        // the port; only the connection itself counts.
        if (found->idiag_state == TCP_LISTEN || !same(*found, local, remote)) return SocketEnd{};
        return SocketEnd{true, found->idiag_uid, found->idiag_inode};
      }
    }
  }

 private:
  // Receives wait for the answer until `deadline`, and at least a moment.
  bool await_until(Clock::time_point deadline) {
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), kShortestAnswerWait);
    const auto micros = std::chrono::ceil<std::chrono::microseconds>(left).count();
    const timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    return ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
  }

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

std::optional<SocketLookup> kernel_socket_lookup() {
  auto diag = std::make_shared<Diag>();
  if (!*diag) return std::nullopt;
  return SocketLookup([diag](const sockaddr_in& local, const sockaddr_in& remote, Clock::time_point deadline) {
    return diag->find(local, remote, deadline);
  });
}

ServerCheck await_loopback_server(int socket, std::uint32_t uid, pid_t pid, Clock::time_point deadline,
                                  const std::filesystem::path& proc) {
  const std::optional<SocketLookup> lookup = kernel_socket_lookup();
  if (!lookup) return ServerCheck::unreadable;
  return await_loopback_server(socket, uid, pid, deadline, *lookup, proc);
}

ServerCheck await_loopback_server(int socket, std::uint32_t uid, pid_t pid, Clock::time_point deadline,
                                  const SocketLookup& lookup, const std::filesystem::path& proc) {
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
  // This end exists for sure. Diagnostics that do not show it cannot show
  // the server end either (a kernel without TCP diagnostics says "not
  // found" to everything), and "not found" there would pass for "not
  // accepted yet".
  const std::optional<SocketEnd> own = lookup(local, remote, deadline);
  if (!own) return ServerCheck::unreadable;
  if (!own->found) {
    std::fprintf(stderr,
                 "tovana: the kernel's socket diagnostics do not show this end of the connection to port %u "
                 "(no TCP socket diagnostics here?), so the process that accepted it cannot be checked\n",
                 static_cast<unsigned>(ntohs(remote.sin_port)));
    return ServerCheck::unreadable;
  }

  ServerCheck seen = ServerCheck::not_accepted;
  auto pause = Clock::duration(kFirstPause);
  for (;;) {
    const std::optional<SocketEnd> end = lookup(remote, local, deadline);
    if (!end) return ServerCheck::unreadable;
    if (end->found && end->inode != 0) {
      if (end->uid != uid) return ServerCheck::other_user;
      const std::optional<bool> held = pid > 0 ? holds(proc, pid, end->inode) : std::nullopt;
      if (!held) return ServerCheck::other_process;
      if (*held) return ServerCheck::trusted;
      seen = ServerCheck::other_process;
    }
    const auto now = Clock::now();
    if (now >= deadline) return seen;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, kLongestPause);
  }
}

std::optional<std::chrono::system_clock::time_point> process_start(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // The start is the 22nd field; the second, the program's name in
  // parentheses, may hold spaces and parentheses itself.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  std::string stat;
  std::getline(file, stat);
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  for (int field = 3; field < 22; ++field) fields >> skipped;
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return std::nullopt;
  const auto hz = static_cast<unsigned long long>(per_second);
  using std::chrono::nanoseconds;
  const nanoseconds start_since_boot =
      std::chrono::seconds(ticks / hz) + nanoseconds((ticks % hz) * 1000000000ULL / hz);

  // The start counts from boot on the clock that goes on during suspend.
  // The wall clock is read first, so the boot clock is read a moment later
  // and the start lands that moment early on the wall clock, never late.
  timespec wall{};
  timespec boot{};
  if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
  const nanoseconds since_boot = std::chrono::seconds(boot.tv_sec) + nanoseconds(boot.tv_nsec);
  const nanoseconds wall_now = std::chrono::seconds(wall.tv_sec) + nanoseconds(wall.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(wall_now - (since_boot - start_since_boot)));
}

std::optional<std::chrono::nanoseconds> file_time_lag() {
  timespec resolution{};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return std::nullopt;
  return std::chrono::seconds(resolution.tv_sec) + std::chrono::nanoseconds(resolution.tv_nsec);
}

bool can_have_written(std::chrono::system_clock::time_point started, std::chrono::system_clock::time_point written,
                      std::chrono::nanoseconds lag) {
  return started <= written + lag;
}

}  // namespace host
