// Who holds the server end of a loopback connection: real connections
// accepted by this process, by a child process (one under another user when
// run as root), accepted late, and never accepted; diagnostics that do not
// show the connection's own end; and what a running process is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/peer.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening TCP socket of this process.
struct Listening {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Listening listen_v4() {
  Listening l;
  l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd.get(), 4) != 0 ||
      ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "listen: " << errno;
    return {};
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

// A listener on the IPv6 any address that takes IPv4 connections too.
Listening listen_dual_stack() {
  Listening l;
  l.fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l.fd) return l;
  const int zero = 0;
  ::setsockopt(l.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  socklen_t len = sizeof addr;
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd.get(), 4) != 0 ||
      ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    l.fd.reset();
    return l;
  }
  l.port = ntohs(addr.sin6_port);
  return l;
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect: " << errno;
    fd.reset();
  }
  return fd;
}

ServerCheck check_now(int socket, std::uint32_t uid, pid_t pid) {
  return await_loopback_server(socket, uid, pid, Clock::now());
}

ServerCheck await(int socket, std::uint32_t uid, pid_t pid) {
  return await_loopback_server(socket, uid, pid, Clock::now() + 20s);
}

// A child process (as `uid` when given) that listens on 127.0.0.1, accepts
// every connection and holds it open until it is killed.
struct Child {
  pid_t pid = -1;
  std::uint16_t port = 0;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void start_child(Child& child, std::optional<uid_t> uid) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(fds[0]);
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::_exit(3);
    }
    const std::uint16_t port = ntohs(addr.sin_port);
    if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(4);
    for (;;) ::accept(fd, nullptr, nullptr);
  }
  ::close(fds[1]);
  std::uint16_t port = 0;
  const bool got = ::read(fds[0], &port, sizeof port) == sizeof port;
  ::close(fds[0]);
  ASSERT_TRUE(got) << "the child did not listen";
  child.port = port;
}

// The addresses of a connected socket's two ends.
std::pair<sockaddr_in, sockaddr_in> ends_of(int fd) {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t len = sizeof local;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  len = sizeof remote;
  EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len), 0);
  return {local, remote};
}

bool same_end(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

std::uint64_t inode_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_ino;
}

TEST(LoopbackServer, AcceptedByThisProcessOfThisUser) {
  // An IPv4 listener, and one on the IPv6 any address that takes the
  // connection in its IPv4-mapped form.
  for (const bool dual_stack : {false, true}) {
    Listening l = dual_stack ? listen_dual_stack() : listen_v4();
    if (!l.fd) {
      EXPECT_TRUE(dual_stack);
      std::cout << "no IPv6 here\n";
      continue;
    }
    UniqueFd client = connect_to(l.port);
    ASSERT_TRUE(client);
    // Still in the listener's queue: no process holds it yet.
    EXPECT_EQ(check_now(client.get(), ::getuid(), ::getpid()), ServerCheck::not_accepted) << dual_stack;

    UniqueFd accepted(::accept(l.fd.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(await(client.get(), ::getuid(), ::getpid()), ServerCheck::trusted) << dual_stack;
    EXPECT_EQ(check_now(client.get(), ::getuid() + 1, ::getpid()), ServerCheck::other_user) << dual_stack;
    EXPECT_EQ(check_now(client.get(), ::getuid(), ::getppid()), ServerCheck::other_process) << dual_stack;
    EXPECT_EQ(check_now(client.get(), ::getuid(), 0), ServerCheck::other_process) << dual_stack;

    // The listener itself is no connection.
    EXPECT_EQ(check_now(l.fd.get(), ::getuid(), ::getpid()), ServerCheck::unreadable) << dual_stack;
    // Once the server end is closed, nothing holds this connection.
    accepted.reset();
    EXPECT_EQ(check_now(client.get(), ::getuid(), ::getpid()), ServerCheck::not_accepted) << dual_stack;
  }
}

TEST(LoopbackServer, WaitsForTheAcceptWithinTheDeadline) {
  Listening l = listen_v4();
  ASSERT_TRUE(l.fd);
  UniqueFd client = connect_to(l.port);
  ASSERT_TRUE(client);
  UniqueFd accepted;
  std::thread server([&] {
    std::this_thread::sleep_for(200ms);
    accepted.reset(::accept(l.fd.get(), nullptr, nullptr));
  });
  const ServerCheck got = await(client.get(), ::getuid(), ::getpid());
  server.join();
  EXPECT_EQ(got, ServerCheck::trusted);
}

TEST(LoopbackServer, NeverAcceptedEndsAtTheDeadline) {
  Listening l = listen_v4();
  ASSERT_TRUE(l.fd);
  UniqueFd client = connect_to(l.port);
  ASSERT_TRUE(client);
  const auto started = Clock::now();
  EXPECT_EQ(await_loopback_server(client.get(), ::getuid(), ::getpid(), started + 300ms), ServerCheck::not_accepted);
  EXPECT_GE(Clock::now() - started, 300ms);
}

TEST(LoopbackServer, AcceptedByAnotherProcessOfThisUser) {
  Child child;
  start_child(child, std::nullopt);
  ASSERT_NE(child.port, 0);
  UniqueFd client = connect_to(child.port);
  ASSERT_TRUE(client);
  EXPECT_EQ(await(client.get(), ::getuid(), child.pid), ServerCheck::trusted);
  // Another process holds it: told only once the wait is over, since the
  // named process might still be installing its descriptor.
  const auto started = Clock::now();
  EXPECT_EQ(await_loopback_server(client.get(), ::getuid(), ::getpid(), started + 300ms),
            ServerCheck::other_process);
  EXPECT_GE(Clock::now() - started, 300ms);
}

TEST(LoopbackServer, AcceptedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
  Child child;
  start_child(child, 65534);
  ASSERT_NE(child.port, 0);
  UniqueFd client = connect_to(child.port);
  ASSERT_TRUE(client);
  // Held by the named process, but not this user's.
  EXPECT_EQ(await(client.get(), 65534, child.pid), ServerCheck::trusted);
  EXPECT_EQ(await(client.get(), ::getuid(), child.pid), ServerCheck::other_user);
}

TEST(LoopbackServer, ANameWithoutAConnectionIsNotTheListener) {
  // Asked for a connection it does not have, the kernel answers with the
  // listener on the port; that listener, though held by the named process,
  // must not pass for the connection. A UDP socket "connected" to the port
  // names such a connection.
  Listening l = listen_v4();
  ASSERT_TRUE(l.fd);
  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(l.port);
  ASSERT_EQ(::connect(udp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel's lookup of the far end, past this end (which, being no TCP
  // socket, the kernel does not know).
  const std::optional<SocketLookup> kernel = kernel_socket_lookup();
  ASSERT_TRUE(kernel);
  const auto [local, remote] = ends_of(udp.get());
  const SocketLookup far_end_only = [&](const sockaddr_in& from, const sockaddr_in& to, Clock::time_point until) {
    if (same_end(from, local) && same_end(to, remote)) return std::optional<SocketEnd>(SocketEnd{true, ::getuid(), 1});
    return (*kernel)(from, to, until);
  };
  EXPECT_EQ(await_loopback_server(udp.get(), ::getuid(), ::getpid(), Clock::now(), far_end_only),
            ServerCheck::not_accepted);
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_now(udp.get(), ::getuid(), ::getpid()), ServerCheck::unreadable);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST(LoopbackServer, NotAConnectedSocket) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(check_now(fd.get(), ::getuid(), ::getpid()), ServerCheck::unreadable);
  EXPECT_EQ(check_now(-1, ::getuid(), ::getpid()), ServerCheck::unreadable);
}


// Diagnostics that answer from a script, as a kernel would or would not:
// the connection's own end and its server end each found (as this user's
// socket with its real inode), not found, or not readable.
TEST(LoopbackServer, TheConnectionsOwnEndIsLookedUpFirst) {
  enum class Answer { found, not_found, fails };
  const struct {
    const char* what;
    Answer own;
    Answer server;
    ServerCheck want;
    bool logged;
  } cases[] = {
      {"both found", Answer::found, Answer::found, ServerCheck::trusted, false},
      // A kernel without TCP diagnostics: "not found" for every socket.
      {"no diagnostics", Answer::not_found, Answer::not_found, ServerCheck::unreadable, true},
      {"own end missing", Answer::not_found, Answer::found, ServerCheck::unreadable, true},
      {"own end unreadable", Answer::fails, Answer::found, ServerCheck::unreadable, false},
      {"not accepted", Answer::found, Answer::not_found, ServerCheck::not_accepted, false},
      {"server end unreadable", Answer::found, Answer::fails, ServerCheck::unreadable, false},
  };
  Listening l = listen_v4();
  ASSERT_TRUE(l.fd);
  UniqueFd client = connect_to(l.port);
  ASSERT_TRUE(client);
  UniqueFd accepted(::accept(l.fd.get(), nullptr, nullptr));
  ASSERT_TRUE(accepted);
  const auto [local, remote] = ends_of(client.get());

  for (const auto& c : cases) {
    // "not accepted" waits out its deadline; the others must not need to.
    const auto deadline = Clock::now() + (c.want == ServerCheck::not_accepted ? 200ms : 60s);
    std::vector<bool> asked_for_own_end;
    const SocketLookup lookup = [&](const sockaddr_in& from, const sockaddr_in& to, Clock::time_point until) {
      EXPECT_EQ(until, deadline) << c.what;
      const bool own = same_end(from, local) && same_end(to, remote);
      EXPECT_TRUE(own || (same_end(from, remote) && same_end(to, local))) << c.what;
      asked_for_own_end.push_back(own);
      switch (own ? c.own : c.server) {
        case Answer::found:
          return std::optional<SocketEnd>(
              SocketEnd{true, ::getuid(), inode_of(own ? client.get() : accepted.get())});
        case Answer::not_found:
          return std::optional<SocketEnd>(SocketEnd{});
        case Answer::fails:
          break;
      }
      return std::optional<SocketEnd>();
    };
    testing::internal::CaptureStderr();
    const ServerCheck got = await_loopback_server(client.get(), ::getuid(), ::getpid(), deadline, lookup);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.what;
    if (c.want != ServerCheck::not_accepted) {
      EXPECT_LT(Clock::now(), deadline) << c.what;
    }
    ASSERT_FALSE(asked_for_own_end.empty()) << c.what;
    EXPECT_TRUE(asked_for_own_end.front()) << c.what;
    EXPECT_EQ(std::count(asked_for_own_end.begin(), asked_for_own_end.end(), true), 1) << c.what;
    if (c.own != Answer::found) {
      EXPECT_EQ(asked_for_own_end.size(), 1u) << c.what;
    }
    if (c.logged) {
      EXPECT_NE(logged.find("socket diagnostics do not show this end of the connection to port " +
                            std::to_string(l.port)),
                std::string::npos)
          << c.what << ": " << logged;
    } else {
      EXPECT_EQ(logged, "") << c.what;
    }
  }
}

TEST(ProcessStart, OfThisProcessAndOfAFreshChild) {
  const auto mark = std::chrono::system_clock::now();
  const std::optional<std::chrono::system_clock::time_point> self = process_start(::getpid());
  ASSERT_TRUE(self);
  EXPECT_LE(*self, mark);

  // A child started between two marks (as exact as a clock tick, 10 ms, or
  // 1/CLK_TCK where that is longer).
  const auto tick = std::chrono::milliseconds(1000 / std::max(1L, ::sysconf(_SC_CLK_TCK)) + 10);
  std::this_thread::sleep_for(tick * 3);
  const auto before = std::chrono::system_clock::now();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto after = std::chrono::system_clock::now();
  const std::optional<std::chrono::system_clock::time_point> got = process_start(child);
  std::this_thread::sleep_for(tick);
  // The same start, placed against the wall clock at another moment.
  const std::optional<std::chrono::system_clock::time_point> again = process_start(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(got);
  ASSERT_TRUE(again);
  EXPECT_GE(*got, before - tick);
  EXPECT_LE(*got, after + tick);
  EXPECT_GT(*got, *self);
  EXPECT_LT(std::chrono::abs(*again - *got), 1ms);

  // Gone once reaped (a process that took its pid since started later).
  const std::optional<std::chrono::system_clock::time_point> gone = process_start(child);
  EXPECT_TRUE(!gone || *gone > *got);
  EXPECT_FALSE(process_start(0));
  EXPECT_FALSE(process_start(-1));
  EXPECT_FALSE(process_start(INT_MAX));
}

// A process's start (as process_start places it, rounded down) against the
// time of a file, with this kernel's coarse clock tick as the file time's
// lag: a start up to one tick after the file time can be the writer's, since
// the file time may be that far behind the writing; a start a nanosecond
// later cannot, as no writer starts after it writes.
TEST(ProcessStart, CanHaveWrittenAFileUpToOneCoarseTickAfterItsTime) {
  const std::optional<std::chrono::nanoseconds> lag = file_time_lag();
  ASSERT_TRUE(lag);
  // Linux ticks at 100 Hz or faster.
  ASSERT_GT(*lag, 0ns);
  ASSERT_LE(*lag, 10ms);
  const auto written = std::chrono::system_clock::now();
  const struct {
    std::chrono::nanoseconds started_after;
    bool can;
  } cases[] = {
      {-1h, true},         {-*lag, true},       {0ns, true},   {*lag / 2, true}, {*lag - 1ns, true},
      {*lag, true},        {*lag + 1ns, false}, {*lag + 1ms, false},
      {10ms + 1ns, false}, {20ms, false},       {1h, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_have_written(written + c.started_after, written, *lag), c.can)
        << "started " << c.started_after.count() << " ns after the file time, a tick of " << lag->count() << " ns";
  }
}

}  // namespace
}  // namespace host
