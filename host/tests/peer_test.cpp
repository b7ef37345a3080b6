// Who listens on a loopback port: real sockets of this process and of child
// processes (one under another user), and hand-made process tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/files.h"
#include "host/peer.h"
#include "test_support.h"

namespace host {
namespace {

using host_test::Scratch;
using host_test::write_file;

// A listening TCP socket of this process.
struct Listening {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Listening listen_v4(std::uint32_t address, std::uint16_t port = 0) {
  Listening l;
  l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd.get(), 4) != 0) {
    ADD_FAILURE() << "listen: " << errno;
    return {};
  }
  socklen_t len = sizeof addr;
  ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  l.port = ntohs(addr.sin_port);
  return l;
}

Listening listen_v6_any() {
  Listening l;
  l.fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l.fd) return l;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd.get(), 4) != 0) {
    l.fd.reset();
    return l;
  }
  socklen_t len = sizeof addr;
  ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  l.port = ntohs(addr.sin6_port);
  return l;
}

// A child process that listens on 127.0.0.1 (as `uid` when given) until it
// is killed.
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
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::uint16_t port = 0;
  const bool got = ::read(fds[0], &port, sizeof port) == sizeof port;
  ::close(fds[0]);
  ASSERT_TRUE(got) << "the child did not listen";
  child.port = port;
}

TEST(LoopbackListener, HeldByThisProcessOfThisUser) {
  Listening l = listen_v4(INADDR_LOOPBACK);
  ASSERT_TRUE(l.fd);
  EXPECT_EQ(check_loopback_listener(l.port, ::getuid(), ::getpid()), ListenerCheck::trusted);
  EXPECT_EQ(check_loopback_listener(l.port, ::getuid() + 1, ::getpid()), ListenerCheck::other_user);
  EXPECT_EQ(check_loopback_listener(l.port, ::getuid(), ::getppid()), ListenerCheck::other_process);
  EXPECT_EQ(check_loopback_listener(l.port, ::getuid(), 0), ListenerCheck::other_process);
}

TEST(LoopbackListener, ClosedPortHasNoListener) {
  std::uint16_t port = 0;
  {
    Listening l = listen_v4(INADDR_LOOPBACK);
    ASSERT_TRUE(l.fd);
    port = l.port;
  }
  EXPECT_EQ(check_loopback_listener(port, ::getuid(), ::getpid()), ListenerCheck::none);
}

TEST(LoopbackListener, AnyAddressListenersCountOtherLoopbackAddressesDoNot) {
  Listening any = listen_v4(INADDR_ANY);
  ASSERT_TRUE(any.fd);
  EXPECT_EQ(check_loopback_listener(any.port, ::getuid(), ::getpid()), ListenerCheck::trusted);
  EXPECT_EQ(check_loopback_listener(any.port, ::getuid(), ::getppid()), ListenerCheck::other_process);

  // 127.0.0.2 does not take connections to 127.0.0.1.
  Listening other = listen_v4(0x7f000002);
  ASSERT_TRUE(other.fd);
  EXPECT_EQ(check_loopback_listener(other.port, ::getuid(), ::getpid()), ListenerCheck::none);

  Listening v6 = listen_v6_any();
  if (!v6.fd) GTEST_SKIP() << "no IPv6 here";
  EXPECT_EQ(check_loopback_listener(v6.port, ::getuid(), ::getpid()), ListenerCheck::trusted);
  EXPECT_EQ(check_loopback_listener(v6.port, ::getuid(), ::getppid()), ListenerCheck::other_process);
}

TEST(LoopbackListener, AnotherProcessOfThisUser) {
  Child child;
  start_child(child, std::nullopt);
  ASSERT_NE(child.port, 0);
  EXPECT_EQ(check_loopback_listener(child.port, ::getuid(), child.pid), ListenerCheck::trusted);
  EXPECT_EQ(check_loopback_listener(child.port, ::getuid(), ::getpid()), ListenerCheck::other_process);
}

TEST(LoopbackListener, AnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
  Child child;
  start_child(child, 65534);
  ASSERT_NE(child.port, 0);
  // Held by the named process, but not this user's.
  EXPECT_EQ(check_loopback_listener(child.port, ::getuid(), child.pid), ListenerCheck::other_user);
  EXPECT_EQ(check_loopback_listener(child.port, 65534, child.pid), ListenerCheck::trusted);
}

// Hand-made tables: the address forms of both tables and their faults.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch / "net");
    std::filesystem::create_directories(scratch / "77/fd");
    std::filesystem::create_symlink("socket:[5001]", scratch / "77/fd/3");
    std::filesystem::create_symlink("/dev/null", scratch / "77/fd/0");
    std::filesystem::create_symlink("socket:[5002]", scratch / "77/fd/4");
  }
  static std::string line(const std::string& local, const std::string& state, int uid, int inode) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
           std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
  }
  void tables(const std::string& v4, const std::string& v6) {
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    write_file(scratch / "net/tcp", head + v4);
    write_file(scratch / "net/tcp6", head + v6);
  }
  ListenerCheck check(std::uint16_t port, std::uint32_t uid = 1000, pid_t pid = 77) {
    return check_loopback_listener(port, uid, pid, scratch.root());
  }
  Scratch scratch;
};

TEST_F(FakeProc, AddressForms) {
  const std::uint32_t lo = htonl(INADDR_LOOPBACK);
  char lo_hex[9];
  std::snprintf(lo_hex, sizeof lo_hex, "%08X", lo);
  char mapped_hex[33];
  std::snprintf(mapped_hex, sizeof mapped_hex, "0000000000000000%08X%08X", htonl(0xffff), lo);
  // Port 0x1F90 = 8080. Only listening sockets (state 0A) count.
  tables(line(std::string(lo_hex) + ":1F90", "0A", 1000, 5001) + line(std::string(lo_hex) + ":1F91", "01", 0, 9),
         line(std::string(mapped_hex) + ":1F92", "0A", 1000, 5002) +
             line("00000000000000000000000000000000:1F93", "0A", 1000, 6000));
  EXPECT_EQ(check(8080), ListenerCheck::trusted);
  EXPECT_EQ(check(8080, 1001), ListenerCheck::other_user);
  EXPECT_EQ(check(8080, 1000, 78), ListenerCheck::other_process);
  EXPECT_EQ(check(8081), ListenerCheck::none);
  EXPECT_EQ(check(8082), ListenerCheck::trusted);
  EXPECT_EQ(check(8083), ListenerCheck::other_process);  // inode 6000 is not held
  EXPECT_EQ(check(9999), ListenerCheck::none);
}

TEST_F(FakeProc, EveryListenerMustBeTrusted) {
  // The process holds one of two listeners on the port.
  tables(line("00000000:1F90", "0A", 1000, 5001), line("00000000000000000000000000000000:1F90", "0A", 1000, 6000));
  EXPECT_EQ(check(8080), ListenerCheck::other_process);
  tables(line("00000000:1F90", "0A", 1000, 5001), line("00000000000000000000000000000000:1F90", "0A", 0, 5002));
  EXPECT_EQ(check(8080), ListenerCheck::other_user);
}

TEST_F(FakeProc, UnreadableTables) {
  tables("garbage\n", "");
  EXPECT_EQ(check(8080), ListenerCheck::unreadable);
  tables(line("zz000000:1F90", "0A", 1000, 5001), "");
  EXPECT_EQ(check(8080), ListenerCheck::unreadable);
  // Without IPv6 the second table may be missing; the first may not.
  tables(line("00000000:1F90", "0A", 1000, 5001), "");
  std::filesystem::remove(scratch / "net/tcp6");
  EXPECT_EQ(check(8080), ListenerCheck::trusted);
  std::filesystem::remove(scratch / "net/tcp");
  EXPECT_EQ(check(8080), ListenerCheck::unreadable);
}

}  // namespace
}  // namespace host
