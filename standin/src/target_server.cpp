#include "target_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace standin::detail {
namespace {

// A request line longer than this is handed on as it is (cpp-httplib then
// refuses it): far beyond any target a client of the stand-in sends.
constexpr std::size_t kMaxLine = 1024 * 1024;
// What cpp-httplib parses in place of the target as sent.
constexpr std::string_view kParsedTarget = "/";

int to_int(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

void set_time_limit(socket_t sock, int option, time_t seconds, time_t microseconds) {
  timeval limit{};
  limit.tv_sec = seconds;
  limit.tv_usec = static_cast<suseconds_t>(microseconds);
  ::setsockopt(sock, SOL_SOCKET, option, &limit, sizeof(limit));
}

bool ready(socket_t sock, short events, int milliseconds) {
  pollfd fd{sock, events, 0};
  return ::poll(&fd, 1, milliseconds) > 0 && (fd.revents & events) != 0;
}

int milliseconds(time_t seconds, time_t microseconds) {
  return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

void address(int (*get)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (get(sock, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    port = ntohs(in->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof(text));
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// TLS over a connected socket whose reads and writes time out. The bytes
// up to the end of the request line are read first and held back, so that
// the line can be changed before cpp-httplib reads it.
class TlsStream final : public httplib::Stream {
 public:
  TlsStream(SSL* ssl, socket_t sock, int read_limit_ms, int write_limit_ms)
      : ssl_(ssl), sock_(sock), read_limit_ms_(read_limit_ms), write_limit_ms_(write_limit_ms) {}

  // Reads through the end of the request line; false when the client closed
  // or stalled before sending anything.
  bool read_request_line() {
    char piece[4096];
    while (held_.find("\r\n") == std::string::npos && held_.size() <= kMaxLine) {
      const int n = SSL_read(ssl_, piece, sizeof(piece));
      if (n <= 0) return !held_.empty();
      held_.append(piece, static_cast<std::size_t>(n));
    }
    return true;
  }

  // When the held-back line is "method SP target SP version", puts the
  // parsed stand-in target in place of the target and returns the target as
  // sent; otherwise leaves the line for cpp-httplib to judge.
  std::optional<std::string> swap_target() {
    const std::size_t end = held_.find("\r\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line(held_.data(), end);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || last <= first + 1) return std::nullopt;
    std::string target(line.substr(first + 1, last - first - 1));
    if (target.find(' ') != std::string::npos) return std::nullopt;
    held_.replace(first + 1, target.size(), kParsedTarget);
    return target;
  }

  bool is_readable() const override {
    return offset_ < held_.size() || SSL_pending(ssl_) > 0 || ready(sock_, POLLIN, read_limit_ms_);
  }
  bool is_writable() const override { return ready(sock_, POLLOUT, write_limit_ms_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (offset_ < held_.size()) {
      const std::size_t n = std::min(size, held_.size() - offset_);
      std::memcpy(ptr, held_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    const int n = SSL_read(ssl_, ptr, to_int(size));
    return n > 0 ? n : -1;
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    const int n = SSL_write(ssl_, ptr, to_int(size));
    return n > 0 ? n : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, sock_, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  SSL* ssl_;
  socket_t sock_;
  int read_limit_ms_;
  int write_limit_ms_;
  std::string held_;
  std::size_t offset_ = 0;
};

}  // namespace

bool TargetServer::process_and_close_socket(socket_t sock) {
  set_time_limit(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
  set_time_limit(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
  bool handled = false;
  SSL* ssl = SSL_new(ssl_context());
  if (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
    // Wait for the request as long as an idle connection is kept, and no
    // longer once the server stops, so that stopping never waits for an
    // idle client.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    bool arrived = SSL_pending(ssl) > 0;
    while (!arrived && svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until) {
      arrived = ready(sock, POLLIN, 50);
    }
    TlsStream stream(ssl, sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                     milliseconds(write_timeout_sec_, write_timeout_usec_));
    if (arrived && stream.read_request_line()) {
      const std::optional<std::string> target = stream.swap_target();
      bool closed = false;
      handled = process_request(stream, true, closed, [&](httplib::Request& request) {
        request.ssl = ssl;
        if (!target) return;
        request.target = *target;
        request.path = target->substr(0, target->find('?'));
        request.params.clear();
      });
    }
    if (handled) SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return handled;
}

}  // namespace standin::detail
